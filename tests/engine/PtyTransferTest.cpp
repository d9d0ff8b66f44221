// Kavro's receiver and punch over a real pty, with the DNC host tool's core on the other end.

#include "DncHost.h"
#include "DncPort.h"
#include "DncProgram.h"

#include "device/port/CommPort.h"
#include "device/serial/PosixSerialDevice.h"
#include "engine/ControlEngine.h"
#include "tape/ControlChars.h"
#include "tape/ProgramMemory.h"
#include "tape/TapeCodes.h"

#include "support/ControlEngineTestSeam.h"
#include "support/EventLoop.h"
#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

constexpr int kTimeoutMs = 20000;

struct CodeCase {
    const char* format;
    int code;
    DncLineEnd lineEnd;
};

void PrintTo(const CodeCase& c, std::ostream* os) {
    *os << c.format;
}

class PtyTransfer : public ::testing::TestWithParam<CodeCase> {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(hostPort.openPty(error)) << error;
        const QString path = QString::fromStdString(hostPort.slavePath());
        engine = std::make_unique<ControlEngine>(std::make_unique<PosixSerialDevice>(),
                                                 [path](int) { return path; });
        ControlEngineTestSeam::setEndCharacterPauseMs(*engine, 1);
        ControlSettings s;
        s.baudRate = 115200;
        s.dataBits = 8;
        s.stopBits = 1;
        s.parity = Parity::None;
        s.handshake = Handshake::XonXoff;
        s.endCharacter = EndCharacter::Dc4;
        s.formatType =
            int(SettingsText::tapeCodes().indexOf(QString::fromLatin1(GetParam().format)));
        engine->setSettings(s);
        engine->switchPort(1);
    }

    void TearDown() override { engine.reset(); }

    static QStringList program(int lineCount) {
        QStringList lines{QStringLiteral("%"), QStringLiteral("O1234 (PTY TEST)")};
        for (int i = 0; i < lineCount; ++i)
            lines.append(
                QStringLiteral("N%1 G01 X12.123 Y-45.456 F1200").arg(i, 6, 10, QLatin1Char('0')));
        lines.append(QStringLiteral("M30"));
        lines.append(QStringLiteral("%"));
        return lines;
    }

    DncPort hostPort;
    std::unique_ptr<ControlEngine> engine;
};

} // namespace

TEST_P(PtyTransfer, ProgramFromTheHostArrivesLineForLine) {
    const CodeCase& c = GetParam();
    const QStringList expected = program(400); // about 15 kB: several blocks held back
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

    // Everything Kavro sent: READ's DC1, DC3 ... DC1 around large blocks (the block that holds
    // the end character gets no DC1), RESET's DC4 DC3.
    unsigned char rest[64];
    ssize_t n = 0;
    while ((n = hostPort.readSome(rest, sizeof rest, 200)) > 0)
        fromKavro.append(reinterpret_cast<const char*>(rest), n);
    ASSERT_GE(fromKavro.size(), 3);
    EXPECT_EQ(fromKavro.front(), char(ControlChar::DC1));
    EXPECT_TRUE(fromKavro.endsWith("\x14\x13")) << fromKavro.toHex(' ').constData();
    QByteArray holds = fromKavro.mid(1, fromKavro.size() - 3);
    if (holds.endsWith(char(ControlChar::DC3)))
        holds.chop(1);
    EXPECT_EQ(holds, QByteArray("\x13\x11").repeated(holds.size() / 2));
}

TEST_P(PtyTransfer, PunchReachesTheHostByteForByte) {
    const CodeCase& c = GetParam();
    const QStringList memory = program(300);
    engine->programMemory().setLines(memory);
    ASSERT_TRUE(engine->comm().Active());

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

INSTANTIATE_TEST_SUITE_P(Codes, PtyTransfer,
                         ::testing::Values(CodeCase{"ASCII", TapeAscii, DncLineEnd::CrLf},
                                           CodeCase{"ISO", TapeIso, DncLineEnd::CrLf},
                                           CodeCase{"EIA", TapeEia, DncLineEnd::Lf}),
                         [](const auto& info) { return std::string(info.param.format); });
