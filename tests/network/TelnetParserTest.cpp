#include "device/network/TelnetParser.h"

#include <gtest/gtest.h>

namespace {

using Command = TelnetParser::ComPortCommand;

QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int v : values)
        bytes.append(char(quint8(v)));
    return bytes;
}

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
              NOP = 241, BINARY = 0, ECHO_OPTION = 1, SGA = 3, COMPORT = 44;

struct ParseCase {
    const char* name;
    QByteArray input;
    QByteArray data;
    QByteArray reply;
    QList<Command> commands;
    bool fails = false;
};

void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.name;
}

TelnetParser::Output Feed(const QByteArray& input, bool byteByByte, TelnetParser& parser) {
    TelnetParser::Output out;
    if (byteByByte) {
        for (char c : input)
            parser.feed(&c, 1, out);
    } else {
        parser.feed(input.constData(), input.size(), out);
    }
    return out;
}

class TelnetParserCases : public ::testing::TestWithParam<ParseCase> {};

// Every case gives the same whether its bytes come at once or one by one.
TEST_P(TelnetParserCases, DataRepliesAndCommands) {
    const ParseCase& c = GetParam();
    for (bool byteByByte : {false, true}) {
        SCOPED_TRACE(byteByByte ? "one byte at a time" : "all at once");
        TelnetParser parser;
        const TelnetParser::Output out = Feed(c.input, byteByByte, parser);
        EXPECT_EQ(out.data.toHex(' '), c.data.toHex(' '));
        EXPECT_EQ(out.reply.toHex(' '), c.reply.toHex(' '));
        EXPECT_EQ(out.commands, c.commands);
        EXPECT_EQ(parser.failed(), c.fails) << parser.failure().toStdString();
        EXPECT_LE(out.data.size(), c.input.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, TelnetParserCases,
    ::testing::Values(
        ParseCase{"PlainData", "G01 X1.5\r\n%", "G01 X1.5\r\n%", {}, {}},
        ParseCase{"DoubledIacIsOneDataByte",
                  Bytes({'A', IAC, IAC, 'B', IAC, IAC}),
                  Bytes({'A', 255, 'B', 255}),
                  {},
                  {}},
        ParseCase{
            "OtherCommandsAreDropped", Bytes({'A', IAC, NOP, 'B', IAC, SE, 'C'}), "ABC", {}, {}},
        ParseCase{"AcceptedOptionsAreAgreedOnce",
                  Bytes({IAC, WILL, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, DO, SGA}),
                  {},
                  Bytes({IAC, DO, BINARY, IAC, WILL, SGA}),
                  {}},
        ParseCase{"OtherOptionsAreRefused",
                  Bytes({IAC, DO, ECHO_OPTION, IAC, WILL, 34}),
                  {},
                  Bytes({IAC, WONT, ECHO_OPTION, IAC, DONT, 34}),
                  {}},
        ParseCase{"RefusalsAreBounded",
                  Bytes({IAC, DO, 1, IAC, DO, 1, IAC, DO, 1, IAC, DO, 1, IAC, DO, 1}),
                  {},
                  Bytes({IAC, WONT, 1, IAC, WONT, 1, IAC, WONT, 1}),
                  {}},
        ParseCase{
            "SwitchedOffAndOnAgain",
            Bytes({IAC, WILL, BINARY, IAC, WONT, BINARY, IAC, WONT, BINARY, IAC, WILL, BINARY}),
            {},
            Bytes({IAC, DO, BINARY, IAC, DONT, BINARY, IAC, DO, BINARY}),
            {}},
        ParseCase{"SetBaudRate",
                  Bytes({IAC, WILL, COMPORT, IAC, SB, COMPORT, 1, 0, 0, 0x25, 0x80, IAC, SE, 'X'}),
                  "X",
                  Bytes({IAC, DO, COMPORT}),
                  {Command{1, Bytes({0, 0, 0x25, 0x80})}}},
        ParseCase{"DoubledIacInsideAValue",
                  Bytes({IAC, SB, COMPORT, 101, 0, 0, IAC, IAC, 0, IAC, SE}),
                  {},
                  {},
                  {Command{101, Bytes({0, 0, 255, 0})}}},
        ParseCase{"SetControlAndSignature",
                  Bytes({IAC, SB, COMPORT, 5, 11, IAC, SE, IAC, SB, COMPORT, 0, 'h', 'i', IAC, SE}),
                  {},
                  {},
                  {Command{5, Bytes({11})}, Command{0, "hi"}}},
        ParseCase{"OtherOptionsSubnegotiationIsDropped",
                  Bytes({'a', IAC, SB, 24, 1, IAC, SE, 'b'}),
                  "ab",
                  {},
                  {}},
        // Broken streams: nothing after the fault is taken.
        ParseCase{"ShortValue", Bytes({IAC, SB, COMPORT, 1, 0, 0, IAC, SE, 'X'}), {}, {}, {}, true},
        ParseCase{
            "UnknownComPortCommand", Bytes({IAC, SB, COMPORT, 50, IAC, SE}), {}, {}, {}, true},
        ParseCase{
            "EmptyComPortSubnegotiation", Bytes({IAC, SB, COMPORT, IAC, SE}), {}, {}, {}, true},
        ParseCase{"CommandInsideASubnegotiation",
                  Bytes({'a', IAC, SB, COMPORT, 5, IAC, WILL, 1, 'b'}),
                  "a",
                  {},
                  {},
                  true},
        ParseCase{"OversizedSubnegotiation",
                  Bytes({IAC, SB, 24}) + QByteArray(TelnetParser::kMaxSubnegotiation + 1, 'x') +
                      Bytes({IAC, SE, 'b'}),
                  {},
                  {},
                  {},
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// What a side asks first is not asked again when the peer agrees, and a refusal of it gets no
// answer either: two such sides cannot talk in circles.
TEST(TelnetParserNegotiation, AgreementsToOwnRequestsAreNotAnswered) {
    TelnetParser server;
    TelnetParser client;
    const QByteArray serverHello = server.openingNegotiation(false);
    const QByteArray clientHello = client.openingNegotiation(true);
    EXPECT_EQ(serverHello.right(3), Bytes({IAC, DO, COMPORT}));
    EXPECT_EQ(clientHello.right(3), Bytes({IAC, WILL, COMPORT}));

    TelnetParser::Output atServer;
    server.feed(clientHello.constData(), clientHello.size(), atServer);
    TelnetParser::Output atClient;
    client.feed(serverHello.constData(), serverHello.size(), atClient);
    EXPECT_TRUE(atServer.reply.isEmpty()) << atServer.reply.toHex(' ').constData();
    EXPECT_TRUE(atClient.reply.isEmpty()) << atClient.reply.toHex(' ').constData();
    EXPECT_TRUE(server.peerUsesComPort());
    EXPECT_TRUE(client.peerUsesComPort());

    TelnetParser refused;
    refused.openingNegotiation(false);
    TelnetParser::Output out;
    const QByteArray no = Bytes({IAC, WONT, COMPORT, IAC, DONT, BINARY});
    refused.feed(no.constData(), no.size(), out);
    EXPECT_TRUE(out.reply.isEmpty());
    EXPECT_FALSE(refused.peerUsesComPort());
}

TEST(TelnetParserEncoding, EscapeAndCommandDoubleIacAndRoundTrip) {
    const QByteArray data = Bytes({'%', 255, 0, 255, 255, 0x13});
    EXPECT_EQ(TelnetParser::escape(data), Bytes({'%', 255, 255, 0, 255, 255, 255, 255, 0x13}));
    EXPECT_EQ(TelnetParser::comPortCommand(107, Bytes({255})),
              Bytes({IAC, SB, COMPORT, 107, 255, 255, IAC, SE}));

    QByteArray every;
    for (int b = 0; b < 256; ++b)
        every.append(char(b));
    TelnetParser parser;
    TelnetParser::Output out;
    const QByteArray wire = TelnetParser::escape(every);
    parser.feed(wire.constData(), wire.size(), out);
    EXPECT_EQ(out.data, every);
}

} // namespace
