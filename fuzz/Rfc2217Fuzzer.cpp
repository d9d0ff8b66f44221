// Fuzzes the COM port command handling of RFC 2217 behind the network ports: the input's bytes go
// through a Telnet parser, and the commands it decodes go to the access server's side (what
// rfc2217-listen: answers a host) and to the client's side (what rfc2217: makes of a device
// server's answers), as the two devices pass them on. The first byte picks the panel's line and
// how the bytes are cut.
//
// Checks, access server: a command with a server's code gets no answer; every answer is one COM
// port subnegotiation within kMostAnswerBytes that reads back (0xFF doubling undone) as one
// command with the request's code + 100 and nothing else; the line settings answered and kept
// stay in range (rate 1 to kMaxBaud, 5 to 8 data bits, parity 1 to 5, stop size 1 to 3), flow
// control 1 to 3 and 14 to 19; the request text is there exactly when something was asked; a
// modem state notice is one NOTIFY-MODEMSTATE of one byte within the host's mask. Client: its
// opening requests read back as requests (codes below 100); the awaited count never goes below 0
// or above what was awaited at first; what the server confirmed stays in range.

#include "device/network/ComPortAccessServer.h"
#include "device/network/ComPortClient.h"
#include "device/network/TelnetParser.h"

#include <QtEndian>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// The bytes read back by a fresh parser: exactly one command and nothing else.
TelnetParser::ComPortCommand OneCommand(const QByteArray& wire) {
    TelnetParser reader;
    TelnetParser::Output out;
    reader.feed(wire.constData(), wire.size(), out);
    Check(!reader.failed(), "an answer reads back without a fault");
    Check(out.data.isEmpty() && out.reply.isEmpty(), "an answer is a command only");
    Check(out.commands.size() == 1, "an answer is one command");
    return out.commands.first();
}

void CheckLine(const ComPortLine& line) {
    Check(line.baud > 0 && line.baud <= ComPortAccessServer::kMaxBaud, "rate in range");
    Check(line.dataBits >= 5 && line.dataBits <= 8, "data bits in range");
    Check(line.parity >= 1 && line.parity <= 5, "parity in range");
    Check(line.stopSize >= 1 && line.stopSize <= 3, "stop size in range");
}

void ServeHost(const TelnetParser::ComPortCommand& command, ComPortAccessServer& server,
               const ComPortLine& panel) {
    const ComPortAccessServer::Answer answer = server.handle(command, panel);
    if (command.code >= ComPortAccessServer::kServerOffset) {
        Check(answer.bytes.isEmpty(), "no answer to a server's code");
        return;
    }
    if (!answer.bytes.isEmpty()) {
        Check(answer.bytes.size() <= ComPortAccessServer::kMostAnswerBytes, "answer within bound");
        const TelnetParser::ComPortCommand back = OneCommand(answer.bytes);
        Check(back.code == command.code + ComPortAccessServer::kServerOffset,
              "answered with the request's code + 100");
        if (command.code == ComPortAccessServer::SetBaudRate) {
            Check(back.value.size() == 4, "a rate answer has 4 bytes");
            const quint32 baud = qFromBigEndian<quint32>(back.value.constData());
            Check(baud > 0 && baud <= quint32(ComPortAccessServer::kMaxBaud), "answered rate");
        }
        if (command.code == ComPortAccessServer::SetDataSize)
            Check(quint8(back.value.at(0)) >= 5 && quint8(back.value.at(0)) <= 8,
                  "answered data size");
    }
    CheckLine(server.requestedLine(panel));
    if (server.flowControl())
        Check(*server.flowControl() >= 1 && *server.flowControl() <= 3, "flow control in range");
    if (server.inboundFlowControl())
        Check(*server.inboundFlowControl() >= 14 && *server.inboundFlowControl() <= 19,
              "inbound flow control in range");
    Check(server.requestText(panel).isEmpty() == !server.hasRequest(),
          "a request text exactly when something was asked");
    const TelnetParser::ComPortCommand notice =
        OneCommand(server.modemStateNotice(true, true, 0x03));
    Check(notice.code ==
                  ComPortAccessServer::NotifyModemState + ComPortAccessServer::kServerOffset &&
              notice.value.size() == 1,
          "a modem state notice is one NOTIFY-MODEMSTATE byte");
    Check((quint8(notice.value.at(0)) & ~server.modemStateMask()) == 0,
          "the notice within the host's mask");
}

void ReadServer(const TelnetParser::ComPortCommand& command, ComPortClient& client, int asked) {
    client.handle(command);
    Check(client.awaitedAnswers() >= 0 && client.awaitedAnswers() <= asked,
          "awaited answers within what was asked");
    if (const std::optional<ComPortLine> line = client.confirmedLine())
        CheckLine(*line);
    if (client.confirmedFlowControl())
        Check(*client.confirmedFlowControl() >= 1 && *client.confirmedFlowControl() <= 3,
              "confirmed flow control in range");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int seed = data[0];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const qint64 length = qint64(size - 1);
    static const qint32 kRates[] = {110, 1200, 4800, 9600, 19200, 115200};
    const ComPortLine panel{kRates[seed % 6], 7 + (seed >> 3) % 2, 1 + (seed >> 4) % 3,
                            1 + (seed >> 5) % 2};

    ComPortAccessServer server;
    ComPortClient client;
    const QByteArray opening = client.openingRequests(panel, seed & 1, seed & 2);
    const int asked = client.requestsSent();
    const int awaited = client.awaitedAnswers();
    Check(awaited <= asked, "no more awaited than sent");
    {
        TelnetParser reader;
        TelnetParser::Output out;
        reader.feed(opening.constData(), opening.size(), out);
        Check(!reader.failed() && out.data.isEmpty(), "the opening requests read back");
        Check(out.commands.size() == asked, "every opening request reads back");
        for (const TelnetParser::ComPortCommand& command : out.commands) {
            Check(command.code < ComPortAccessServer::kServerOffset, "requests have client codes");
            ServeHost(command, server, panel); // an access server takes them as they are
        }
        Check(server.requestedLine(panel) == panel, "the server keeps the line asked for");
        server.reset();
    }

    TelnetParser parser;
    qint64 done = 0;
    int step = 0;
    while (done < length) {
        const qint64 piece = qMin<qint64>(length - done, 1 + (seed + 5 * step++) % 17);
        TelnetParser::Output out;
        parser.feed(bytes + done, piece, out);
        for (const TelnetParser::ComPortCommand& command : out.commands) {
            ServeHost(command, server, panel);
            ReadServer(command, client, awaited);
        }
        done += piece;
    }
    return 0;
}
