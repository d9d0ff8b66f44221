// The measurements against the DNC host tool on a real pty, with hosts that misbehave by known
// amounts: a host that sends N more characters after DC3, one that reacts late to DC1, and a
// host that holds Kavro's punch. Times are only bounded generously; counts are exact.

#include "DncHost.h"
#include "DncPort.h"
#include "DncProgram.h"

#include "device/port/CommPort.h"
#include "device/serial/PosixSerialDevice.h"
#include "engine/ControlEngine.h"
#include "tape/ControlChars.h"

#include "support/ControlEngineTestSeam.h"
#include "support/EventLoop.h"
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

constexpr int kTimeoutMs = 30000;

std::vector<QByteArray> Lines(int count) {
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("N%1 G01 X12.123 Y-45.456 F1200\n")
                    .arg(i, 4, 10, QLatin1Char('0'))
                    .toLatin1();
    return PrepareProgram(text, DncLineEnd::CrLf, 0);
}

class HostBehaviour : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(hostPort.openPty(error)) << error;
        const QString path = QString::fromStdString(hostPort.slavePath());
        engine = std::make_unique<ControlEngine>(std::make_unique<PosixSerialDevice>(),
                                                 [path](int) { return path; });
        // The waits of a held punch are real; the second before the end character is not.
        ControlEngineTestSeam::setEndCharacterPauseMs(*engine, 1);
        ControlSettings s;
        s.baudRate = 115200;
        s.dataBits = 8;
        s.stopBits = 1;
        s.parity = Parity::None;
        s.handshake = Handshake::XonXoff;
        s.endCharacter = EndCharacter::Dc4;
        s.formatType = 0;
        engine->setSettings(s);
        engine->switchPort(1);
    }

    void TearDown() override {
        if (hostThread.joinable()) {
            host->requestStop();
            hostThread.join();
        }
        engine.reset();
    }

    const WireStats& stats() const { return engine->recorder().stats(); }

    // READ, with the host sending lines as options say, until the program has ended.
    void readWhileHostSends(const std::vector<QByteArray>& lines, DncSendOptions options) {
        options.waitForDc1 = true;
        options.endChar = ControlChar::DC4;
        options.timeoutMs = kTimeoutMs;
        host = std::make_unique<DncHost>(hostPort);
        hostThread = std::thread([this, lines, options] { outcome = host->send(lines, options); });
        engine->read();
    }
    bool waitForTheEnd() {
        const bool ended =
            QTest::qWaitFor([this] { return !engine->activeTransfer().has_value(); }, kTimeoutMs);
        if (!ended)
            host->requestStop();
        hostThread.join();
        return ended;
    }

    DncPort hostPort;
    std::unique_ptr<ControlEngine> engine;
    std::unique_ptr<DncHost> host;
    std::thread hostThread;
    DncOutcome outcome = DncOutcome::LineLost;
};

struct OverrunCase {
    int overrun;
};

void PrintTo(const OverrunCase& c, std::ostream* os) {
    *os << c.overrun << " characters";
}

class HostOverrun : public HostBehaviour, public ::testing::WithParamInterface<OverrunCase> {};

} // namespace

// The operator presses Xoff after the third line, while the host waits between lines; the host
// sends N characters more and stops. The hold counts exactly N and raises the alarm beyond 10;
// Xon lets the host finish, and the program arrives whole.
TEST_P(HostOverrun, IsCountedExactlyAndAlarmedBeyondTheTolerance) {
    const int overrun = GetParam().overrun;
    const std::vector<QByteArray> lines = Lines(40);
    QSignalSpy alarms(engine.get(), &ControlEngine::statusAlarm);
    bool xoff = false;
    QObject::connect(engine.get(), &ControlEngine::activeLineChanged, [&] {
        if (!xoff && engine->programMemory().lineCount() == 3) {
            xoff = true;
            engine->sendXoff();
        }
    });
    DncSendOptions options;
    options.lineDelayMs = 30;
    options.overrunChars = overrun;
    readWhileHostSends(lines, options);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return !stats().recentHolds.empty() &&
                   stats().recentHolds.front().end != WireHold::End::Open;
        },
        kTimeoutMs))
        << "the host never paused";
    const WireHold hold = stats().recentHolds.front();
    engine->sendXon();
    ASSERT_TRUE(waitForTheEnd());

    EXPECT_EQ(outcome, DncOutcome::Sent);
    EXPECT_EQ(hold.source, WireHold::Source::Dc3);
    EXPECT_EQ(hold.end, overrun > 10 ? WireHold::End::Late : WireHold::End::Paused)
        << "a host that stops beyond the tolerance stops late";
    EXPECT_EQ(hold.characters, overrun);
    EXPECT_EQ(hold.overLimit, overrun > 10);
    const QString alarm =
        QStringLiteral("Overrun: %1 characters after DC3 (limit 10)").arg(overrun);
    if (overrun > 10) {
        ASSERT_EQ(alarms.count(), 1);
        EXPECT_EQ(alarms.at(0).at(0).toString(), alarm);
    } else {
        EXPECT_EQ(alarms.count(), 0);
    }
    EXPECT_EQ(engine->programMemory().lineCount(), int(lines.size()));
    qint64 programBytes = 1; // and the end character
    for (const QByteArray& line : lines)
        programBytes += line.size();
    EXPECT_EQ(stats().bytesReceived, programBytes);
    EXPECT_EQ(stats().linesReceived, 40);
}

INSTANTIATE_TEST_SUITE_P(Counts, HostOverrun,
                         ::testing::Values(OverrunCase{0}, OverrunCase{9}, OverrunCase{10},
                                           OverrunCase{11}, OverrunCase{500}));

struct ReactionCase {
    int delayMs;
};

void PrintTo(const ReactionCase& c, std::ostream* os) {
    *os << c.delayMs << " ms";
}

class HostReaction : public HostBehaviour, public ::testing::WithParamInterface<ReactionCase> {};

// READ's DC1 reaches a host that acts on signals only after T ms: its first character comes no
// sooner, and (generously) not much later.
TEST_P(HostReaction, ToDc1IsTheHostsDelay) {
    const int delay = GetParam().delayMs;
    DncSendOptions options;
    options.reactMs = delay;
    readWhileHostSends(Lines(5), options);
    ASSERT_TRUE(waitForTheEnd());
    ASSERT_FALSE(stats().recentReactions.empty());
    const WireReaction first = stats().recentReactions.front();
    EXPECT_EQ(first.source, WireReaction::Source::Dc1);
    EXPECT_GE(first.reactionUs, qint64(delay) * 1000);
    EXPECT_LT(first.reactionUs, qint64(delay + 1000) * 1000);
}

INSTANTIATE_TEST_SUITE_P(Delays, HostReaction,
                         ::testing::Values(ReactionCase{0}, ReactionCase{100}, ReactionCase{300}));

namespace {

class HostHoldsThePunch : public HostBehaviour, public ::testing::WithParamInterface<bool> {};

} // namespace

// The host sends DC3 after 2000 bytes of a punch and DC1 300 ms later. Kavro stops: nothing more
// than the tolerance leaves it after the DC3 was read (on a pty: nothing), and the program
// arrives whole. With PunchIgnoresHost it does not stop.
TEST_P(HostHoldsThePunch, KavroStopsWithinTheToleranceUnlessItIgnoresTheHost) {
    const bool ignores = GetParam();
    ControlSettings s = engine->settings();
    s.punchIgnoresHost = ignores;
    engine->setSettings(s);
    QStringList program;
    QByteArray expected;
    for (const QByteArray& line : Lines(6000)) {
        program << QString::fromLatin1(line.chopped(2));
        expected += line;
    }
    engine->programMemory().setLines(program);
    ASSERT_TRUE(engine->comm().Active());

    QByteArray received;
    host = std::make_unique<DncHost>(hostPort);
    hostThread = std::thread([&] {
        DncReceiveOptions options;
        options.endChars = {ControlChar::DC4};
        options.timeoutMs = kTimeoutMs;
        options.pauseAtBytes = 2000;
        options.pauseMs = 300;
        outcome = host->receive(received, options);
    });
    engine->startPunch();
    RunEventsUntil([&] { return !engine->isPunchRunning() && engine->comm().OutQueCount() == 0; });
    hostThread.join();

    EXPECT_EQ(outcome, DncOutcome::EndCharacter);
    EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size();
    EXPECT_GE(host->bytesAfterPause(), 0);
    ASSERT_EQ(stats().hostHolds, 1);
    if (ignores) {
        EXPECT_GT(stats().maxAfterHostHold, 10000) << "the punch went on";
    } else {
        EXPECT_LE(stats().maxAfterHostHold, PunchJob::kMostAfterHold);
        EXPECT_EQ(stats().recentHolds.front().end, WireHold::End::Paused);
    }
}

INSTANTIATE_TEST_SUITE_P(Obeys, HostHoldsThePunch, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "IgnoringTheHost" : "ObeyingTheHost");
});
