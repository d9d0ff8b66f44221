// READ and PUNCH through a network port, with the DNC host tool's core connecting over TCP: raw,
// and as an RFC 2217 client.

#include "DncHost.h"
#include "DncPort.h"
#include "DncProgram.h"

#include "device/network/Rfc2217ListenDevice.h"
#include "device/network/TcpClientDevice.h"
#include "device/network/TcpListenDevice.h"
#include "engine/ControlEngine.h"
#include "tape/ControlChars.h"
#include "tape/TapeCodes.h"

#include "support/EventLoop.h"
#include <QTest>

#include "support/ControlEngineTestSeam.h"

#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kTimeoutMs = 20000;

struct TransferCase {
    const char* name;
    bool rfc2217;
    const char* format;
    int code;
    DncLineEnd lineEnd;
};

void PrintTo(const TransferCase& c, std::ostream* os) {
    *os << c.name;
}

class NetworkTransfer : public ::testing::TestWithParam<TransferCase> {
protected:
    void SetUp() override {
        const TransferCase& c = GetParam();
        std::unique_ptr<TcpListenDevice> made;
        if (c.rfc2217)
            made = std::make_unique<Rfc2217ListenDevice>();
        else
            made = std::make_unique<TcpListenDevice>();
        device = made.get();
        const QString address =
            QStringLiteral("%1:127.0.0.1:0").arg(c.rfc2217 ? "rfc2217-listen" : "tcp-listen");
        engine =
            std::make_unique<ControlEngine>(std::move(made), [address](int) { return address; });
        ControlEngineTestSeam::setEndCharacterPauseMs(*engine, 1);
        ControlSettings s;
        s.baudRate = 9600;
        s.dataBits = 8;
        s.stopBits = 1;
        s.parity = Parity::None;
        s.handshake = Handshake::XonXoff;
        s.endCharacter = EndCharacter::Dc4;
        s.formatType = int(SettingsText::tapeCodes().indexOf(QString::fromLatin1(c.format)));
        engine->setSettings(s);
        engine->switchPort(40);
        ASSERT_TRUE(engine->comm().Active()) << engine->portLabel().toStdString();
        const QString listening = QStringLiteral("%1:127.0.0.1:%2")
                                      .arg(c.rfc2217 ? "rfc2217-listen" : "tcp-listen")
                                      .arg(device->listeningPort());
        EXPECT_EQ(engine->portLabel(), "40 " + listening + ", waiting for a host");

        std::string error;
        ASSERT_TRUE(hostPort.openTcp("127.0.0.1", device->listeningPort(), error)) << error;
        if (c.rfc2217) {
            ASSERT_TRUE(hostPort.useRfc2217(9600, error)) << error;
        }
        // As the control waits for the host to be ready: an RFC 2217 host opens its port first.
        ASSERT_TRUE(QTest::qWaitFor([this] { return device->hasPeer(); }, kTimeoutMs));
        EXPECT_TRUE(engine->portLabel().startsWith("40 " + listening + ", host 127.0.0.1:"))
            << engine->portLabel().toStdString();
    }

    void TearDown() override { engine.reset(); }

    static QStringList program(int lineCount) {
        QStringList lines{QStringLiteral("%"), QStringLiteral("O1234 (NETWORK TEST)")};
        for (int i = 0; i < lineCount; ++i)
            lines.append(
                QStringLiteral("N%1 G01 X12.123 Y-45.456 F1200").arg(i, 6, 10, QLatin1Char('0')));
        lines.append(QStringLiteral("M30"));
        lines.append(QStringLiteral("%"));
        return lines;
    }

    TcpListenDevice* device = nullptr;
    DncPort hostPort;
    std::unique_ptr<ControlEngine> engine;
};

} // namespace

TEST_P(NetworkTransfer, ProgramFromTheHostArrivesLineForLine) {
    const TransferCase& c = GetParam();
    const QStringList expected = program(400);
    const auto lines =
        PrepareProgram(expected.join(QLatin1Char('\n')).toLatin1() + "\n", c.lineEnd, c.code);

    QByteArray fromKavro;
    DncOutcome outcome = DncOutcome::LineLost;
    DncHost host(hostPort);
    host.setTrace([&](double, DncHost::Direction direction, unsigned char byte) {
        if (direction == DncHost::Direction::FromPeer)
            fromKavro.append(char(byte));
    });
    std::thread hostThread([&] {
        DncSendOptions options;
        options.waitForDc1 = true;
        options.endChar = EncodeTapeText(QByteArray(1, char(ControlChar::DC4)), c.code).at(0);
        options.timeoutMs = kTimeoutMs;
        outcome = host.send(lines, options);
    });

    engine->read();
    const bool ended =
        QTest::qWaitFor([this] { return engine->mode() == ControlMode::Stopped; }, kTimeoutMs);
    if (!ended)
        host.requestStop();
    hostThread.join();

    ASSERT_TRUE(ended) << "the host's DC4 did not end the program";
    EXPECT_EQ(outcome, DncOutcome::Sent);
    EXPECT_EQ(engine->programMemory().lines(), expected);
    EXPECT_EQ(device->bytesLost(), 0);

    // READ's DC1 came first, RESET's DC4 DC3 last, as on a serial line.
    unsigned char rest[64];
    ssize_t n = 0;
    while ((n = hostPort.readSome(rest, sizeof rest, 200)) > 0)
        fromKavro.append(reinterpret_cast<const char*>(rest), n);
    ASSERT_GE(fromKavro.size(), 3);
    EXPECT_EQ(fromKavro.front(), char(ControlChar::DC1));
    EXPECT_TRUE(fromKavro.endsWith("\x14\x13")) << fromKavro.toHex(' ').constData();
}

TEST_P(NetworkTransfer, PunchReachesTheHostByteForByte) {
    const TransferCase& c = GetParam();
    const QStringList memory = program(300);
    engine->programMemory().setLines(memory);

    QByteArray received;
    DncOutcome outcome = DncOutcome::LineLost;
    DncHost host(hostPort);
    std::thread hostThread([&] {
        DncReceiveOptions options;
        options.endChars = {ControlChar::DC4};
        options.timeoutMs = kTimeoutMs;
        options.code = c.code;
        outcome = host.receive(received, options);
    });
    engine->startPunch();
    RunEventsUntil([&] { return !engine->isPunchRunning() && engine->comm().OutQueCount() == 0; });
    hostThread.join();

    QByteArray expected;
    for (const QString& line : memory)
        expected += EncodeTapeText(line.toLatin1() + "\r\n", c.code);
    EXPECT_EQ(outcome, DncOutcome::EndCharacter);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Transports, NetworkTransfer,
    ::testing::Values(TransferCase{"TcpAscii", false, "ASCII", TapeAscii, DncLineEnd::CrLf},
                      TransferCase{"TcpIso", false, "ISO", TapeIso, DncLineEnd::CrLf},
                      TransferCase{"TcpEia", false, "EIA", TapeEia, DncLineEnd::Lf},
                      TransferCase{"Rfc2217Ascii", true, "ASCII", TapeAscii, DncLineEnd::CrLf},
                      TransferCase{"Rfc2217Iso", true, "ISO", TapeIso, DncLineEnd::CrLf}),
    [](const auto& info) { return std::string(info.param.name); });

// tcp: the control connects to a host that listens (the host tool with --tcp-listen), then
// receives a program and punches it back over the same connection.
TEST(NetworkClientTransfer, ReadAndPunchThroughAConnectionKavroMade) {
    DncPort hostPort;
    std::string error;
    ASSERT_TRUE(hostPort.listenTcp("127.0.0.1", 0, error)) << error;
    const QString address = QStringLiteral("tcp:127.0.0.1:%1").arg(hostPort.listeningPort());
    auto made = std::make_unique<TcpClientDevice>();
    TcpClientDevice* device = made.get();
    ControlEngine engine(std::move(made), [address](int) { return address; });
    ControlEngineTestSeam::setEndCharacterPauseMs(engine, 1);
    ControlSettings s;
    s.handshake = Handshake::XonXoff;
    s.endCharacter = EndCharacter::Dc4;
    s.formatType = TapeIso;
    engine.setSettings(s);
    engine.switchPort(42);
    ASSERT_TRUE(engine.comm().Active());
    ASSERT_TRUE(QTest::qWaitFor([&] { return hostPort.acceptTcp(0, error); }, kTimeoutMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return device->hasHost(); }, kTimeoutMs));
    EXPECT_EQ(engine.portLabel(), "42 " + address + ", connected");

    const QStringList program{"%", "O0042 (CLIENT)", "N10 G01 X1.0 Y-2.5 F300", "M30", "%"};
    const auto lines = PrepareProgram(program.join(QLatin1Char('\n')).toLatin1() + "\n",
                                      DncLineEnd::CrLf, TapeIso);
    DncHost host(hostPort);
    DncOutcome sent = DncOutcome::LineLost;
    std::thread sender([&] {
        DncSendOptions options;
        options.waitForDc1 = true;
        options.endChar = EncodeTapeText(QByteArray(1, char(ControlChar::DC4)), TapeIso).at(0);
        options.timeoutMs = kTimeoutMs;
        sent = host.send(lines, options);
    });
    engine.read();
    const bool ended =
        QTest::qWaitFor([&] { return engine.mode() == ControlMode::Stopped; }, kTimeoutMs);
    if (!ended)
        host.requestStop();
    sender.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(sent, DncOutcome::Sent);
    EXPECT_EQ(engine.programMemory().lines(), program);
    // RESET's DC4 DC3 ended the READ; the punch comes after them.
    QByteArray afterRead;
    unsigned char rest[64];
    ssize_t n = 0;
    while ((n = hostPort.readSome(rest, sizeof rest, 200)) > 0)
        afterRead.append(reinterpret_cast<const char*>(rest), n);
    EXPECT_TRUE(afterRead.endsWith("\x14\x13")) << afterRead.toHex(' ').constData();

    QByteArray received;
    DncOutcome outcome = DncOutcome::LineLost;
    std::thread receiver([&] {
        DncReceiveOptions options;
        options.endChars = {ControlChar::DC4};
        options.timeoutMs = kTimeoutMs;
        options.code = TapeIso;
        outcome = host.receive(received, options);
    });
    engine.startPunch();
    RunEventsUntil([&] { return !engine.isPunchRunning() && engine.comm().OutQueCount() == 0; });
    receiver.join();
    QByteArray expected;
    for (const QString& line : program)
        expected += EncodeTapeText(line.toLatin1() + "\r\n", TapeIso);
    EXPECT_EQ(outcome, DncOutcome::EndCharacter);
    EXPECT_TRUE(received == expected) << received.toHex(' ').constData();
}

// The control on a listening port with no host yet: PUNCH writes nothing and says that it waits
// (the status line names the address), then punches for the host that comes; a host that leaves
// a READ in the middle of a line ends it with that line marked, and the next READ starts afresh
// for the next host, nothing of the last one joined to it.
TEST(NetworkHostComings, PunchWaitsAndACutReadIsMarkedNotJoined) {
    auto made = std::make_unique<TcpListenDevice>();
    TcpListenDevice* device = made.get();
    ControlEngine engine(std::move(made),
                         [](int) { return QStringLiteral("tcp-listen:127.0.0.1:0"); });
    ControlEngineTestSeam::setEndCharacterPauseMs(engine, 1);
    ControlSettings s;
    s.handshake = Handshake::XonXoff;
    s.endCharacter = EndCharacter::Dc4;
    s.formatType = TapeAscii;
    engine.setSettings(s);
    engine.switchPort(40);
    ASSERT_TRUE(engine.comm().Active());
    const QString address = QStringLiteral("tcp-listen:127.0.0.1:%1").arg(device->listeningPort());
    std::vector<EndReason> ends;
    QObject::connect(&engine, &ControlEngine::transferEnded,
                     [&](TransferKind, EndReason reason) { ends.push_back(reason); });

    const QStringList program{"%", "O0040 (LATE HOST)", "N10 G01 X1.0 Y-2.5 F300", "M30", "%"};
    engine.loadProgram(program);
    engine.startPunch();
    EXPECT_TRUE(engine.isWaitingForHost());
    EXPECT_FALSE(engine.isPunchRunning());
    EXPECT_EQ(engine.statusText(), "waiting for a host on " + address);
    RunEventsUntil([] { return false; }, 300);
    EXPECT_EQ(engine.counters().bytesSent, 0);

    DncPort first;
    std::string error;
    ASSERT_TRUE(first.openTcp("127.0.0.1", device->listeningPort(), error)) << error;
    QByteArray received;
    DncHost firstHost(first);
    DncOutcome outcome = DncOutcome::LineLost;
    std::thread receiver([&] {
        DncReceiveOptions options;
        options.timeoutMs = kTimeoutMs;
        outcome = firstHost.receive(received, options);
    });
    RunEventsUntil([&] { return !ends.empty() && engine.comm().OutQueCount() == 0; });
    receiver.join();
    EXPECT_EQ(ends, std::vector<EndReason>{EndReason::Completed});
    EXPECT_EQ(outcome, DncOutcome::EndCharacter);
    EXPECT_EQ(received,
              QByteArray("%\r\nO0040 (LATE HOST)\r\nN10 G01 X1.0 Y-2.5 F300\r\nM30\r\n%\r\n"));
    EXPECT_EQ(engine.counters().bytesLost, 0);

    // READ: the host sends two lines and half of a third, then leaves.
    ends.clear();
    engine.read();
    ASSERT_EQ(first.writeSome(reinterpret_cast<const unsigned char*>("%\r\nN1 G00 X5\r\nN2 G0"), 19,
                              kTimeoutMs),
              19);
    RunEventsUntil([&] { return engine.counters().bytesReceived >= 19; });
    first.close();
    RunEventsUntil([&] { return !ends.empty(); });
    EXPECT_EQ(ends, std::vector<EndReason>{EndReason::HostLeft});
    EXPECT_EQ(engine.programMemory().lines(),
              QStringList({"%", "N1 G00 X5", "N2 G0" + QString(ControlEngine::kCutLineMark)}));
    EXPECT_EQ(engine.cutLine(), 2);
    EXPECT_TRUE(engine.statusText().contains("line 3 was cut off"))
        << engine.statusText().toStdString();

    // The next READ is the next host's: it gets the DC1 and its program stands alone.
    ends.clear();
    engine.read();
    EXPECT_TRUE(engine.isWaitingForHost());
    DncPort second;
    ASSERT_TRUE(second.openTcp("127.0.0.1", device->listeningPort(), error)) << error;
    DncHost secondHost(second);
    DncOutcome sent = DncOutcome::LineLost;
    std::thread sender([&] {
        DncSendOptions options;
        options.waitForDc1 = true;
        options.endChar = ControlChar::DC4;
        options.timeoutMs = kTimeoutMs;
        sent =
            secondHost.send(PrepareProgram("%\nN7 X1\n%\n", DncLineEnd::CrLf, TapeAscii), options);
    });
    RunEventsUntil([&] { return !ends.empty(); });
    sender.join();
    EXPECT_EQ(sent, DncOutcome::Sent);
    EXPECT_EQ(ends, std::vector<EndReason>{EndReason::EndCharacter});
    EXPECT_EQ(engine.programMemory().lines(), QStringList({"%", "N7 X1", "%"}));
}
