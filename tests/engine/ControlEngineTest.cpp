#include "TransferFixture.h"

#include <QSignalSpy>

namespace {

std::unique_ptr<ControlEngine> MakeControl(FakeSerialDevice** device) {
    auto fake = std::make_unique<FakeSerialDevice>();
    *device = fake.get();
    return std::make_unique<ControlEngine>(
        std::move(fake), [](int n) { return QStringLiteral("/dev/fake%1").arg(n); });
}

} // namespace

TEST(ControlEngine, StartsListeningWithTheStartValues) {
    FakeSerialDevice* device = nullptr;
    const auto control = MakeControl(&device);
    EXPECT_EQ(control->tapeCode(), 0);
    EXPECT_FALSE(ControlEngineTestSeam::hardwareHandshake(*control));
    EXPECT_EQ(control->mode(), ControlMode::Listening);
    EXPECT_FALSE(control->feedHold());
    EXPECT_FALSE(control->isPunchRunning());
    EXPECT_TRUE(control->unfinishedLine().isEmpty());
    EXPECT_FALSE(control->isStartupDone());
    for (Lamp lamp : {Lamp::Cts, Lamp::Dtr, Lamp::Xon})
        EXPECT_TRUE(control->lamp(lamp)) << "lamps are lime until something drives them";
    EXPECT_EQ(control->statusText(), "---");
    EXPECT_EQ(control->portLabel(), "---");
    EXPECT_FALSE(control->comm().Active());
    EXPECT_FALSE(control->isDripFeedTimerActive());
    EXPECT_EQ(control->dripFeedInterval(), ControlEngine::kFeedHoldIntervalMs);
    EXPECT_FALSE(control->activeTransfer().has_value());
}

// Two controls in one process: each has its own port, transfer state and program memory.
TEST(ControlEngine, TwoControlsKeepTheirOwnState) {
    FakeSerialDevice* deviceA = nullptr;
    FakeSerialDevice* deviceB = nullptr;
    const auto a = MakeControl(&deviceA);
    const auto b = MakeControl(&deviceB);
    a->switchPort(1);
    b->switchPort(2);
    ControlSettings iso;
    iso.formatType = TapeIso;
    b->setSettings(iso);

    a->read();
    b->read();
    deviceA->feed("N10\nN2");
    deviceB->feed(QByteArray::fromHex("4EB1B00A")); // "N10" in ISO
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    a->reset();

    EXPECT_EQ(a->programMemory().lines(), QStringList{"N10"});
    EXPECT_EQ(b->programMemory().lines(), QStringList{"N10"});
    EXPECT_EQ(a->mode(), ControlMode::Stopped);
    EXPECT_EQ(b->mode(), ControlMode::Reading) << "RESET of one control stops only that one";
    EXPECT_EQ(a->unfinishedLine(), "N2");
    EXPECT_TRUE(b->unfinishedLine().isEmpty());
    EXPECT_EQ(a->tapeCode(), TapeAscii);
    EXPECT_EQ(b->tapeCode(), TapeIso);
    EXPECT_EQ(deviceA->openedPath(), "/dev/fake1");
    EXPECT_EQ(deviceB->openedPath(), "/dev/fake2");
    EXPECT_EQ(deviceB->written(), QByteArray("\x11")) << "B heard only its own READ";
}

namespace {

struct EndCase {
    const char* name;
    QByteArray hostBytes;
    bool secondPercent;
    EndReason reason;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class TransferEnds : public TransferFixture, public ::testing::WithParamInterface<EndCase> {};

} // namespace

TEST_P(TransferEnds, ReadEndsWithItsReasonAndCounts) {
    const EndCase& c = GetParam();
    change([&](ControlSettings& s) { s.secondPercent = c.secondPercent; });
    QSignalSpy started(engine.get(), &ControlEngine::transferStarted);
    engine->read();
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(engine->activeTransfer(), TransferKind::Read);
    receive(c.hostBytes);
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended.first(), std::make_pair(TransferKind::Read, c.reason));
    EXPECT_FALSE(engine->activeTransfer().has_value());
    const TransferCounters& counted = engine->counters();
    EXPECT_EQ(counted.bytesReceived, c.hostBytes.size());
    EXPECT_EQ(counted.linesReceived, engine->programMemory().lineCount());
    EXPECT_EQ(counted.dc1Sent, 1) << "READ's DC1";
    EXPECT_EQ(counted.dc4Sent, 1) << "RESET's DC4";
    EXPECT_EQ(counted.dc3Sent, 1) << "RESET's DC3";
    EXPECT_EQ(counted.bytesSent, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, TransferEnds,
    ::testing::Values(EndCase{"EndCharacter", "%\nN10\n%\n\x14", false, EndReason::EndCharacter},
                      EndCase{"SecondPercent", "%\nN10\n%\n", true, EndReason::SecondPercent}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferFixture, ResetAndLossEndARead) {
    engine->read();
    engine->read();
    engine->reset();
    engine->reset(); // nothing runs any more
    engine->read();
    QSignalSpy lost(engine.get(), &ControlEngine::portLost);
    device->vanish("Input/output error");
    QList<EndReason> reasons;
    for (const auto& [kind, reason] : ended)
        reasons.append(reason);
    EXPECT_EQ(reasons,
              (QList<EndReason>{EndReason::Superseded, EndReason::Reset, EndReason::PortLost}));
    ASSERT_EQ(lost.count(), 1);
    EXPECT_EQ(lost.first().first().toString(), "Input/output error");
    EXPECT_EQ(engine->portLabel(), "COM1 lost: Input/output error");
}

TEST_F(TransferFixture, PunchEndsCompletedOrByReset) {
    selectEndChar("#3");
    setProgram({"N10", "N20", "N30"});
    punch();
    EXPECT_EQ(engine->counters().linesSent, 3);
    EXPECT_EQ(engine->counters().bytesSent, 3 * 5 + 1);
    // The device's queue does not drain: after the first line the punch waits for room, and
    // RESET stops it there.
    setProgram({QString(1900, QLatin1Char('Y')), "N20", "N30"});
    device->setDrainPerQuery(1);
    engine->startPunch();
    device->setDrainPerQuery(0);
    ASSERT_TRUE(RunEventsUntil([&] { return engine->counters().linesSent == 1; }));
    engine->reset();
    device->drain(1 << 20);
    ASSERT_TRUE(runUntilEnded(1));
    EXPECT_EQ(ended, (QList<std::pair<TransferKind, EndReason>>{
                         {TransferKind::Punch, EndReason::Completed},
                         {TransferKind::Punch, EndReason::Reset}}));
    EXPECT_EQ(engine->counters().linesSent, 1);
}

TEST_F(TransferFixture, SwitchesActAtOnceButLoadedSettingsStartNothing) {
    ControlSettings s = engine->settings();
    s.dripFeed = true;
    s.fastDripFeed = true;
    engine->loadSettings(s);
    EXPECT_FALSE(engine->isDripFeedTimerActive()) << "loading is no switching";
    EXPECT_EQ(engine->dripFeedInterval(), ControlEngine::kFeedHoldFastIntervalMs);

    s.dripFeed = false;
    s.fastDripFeed = false;
    engine->setSettings(s);
    EXPECT_EQ(engine->dripFeedInterval(), ControlEngine::kFeedHoldIntervalMs);
    s.dripFeed = true;
    engine->setSettings(s);
    EXPECT_TRUE(engine->isDripFeedTimerActive()) << "switching Drip Feed on starts the timer";
    s.secondPercent = true;
    engine->stopCycleTimers();
    engine->setSettings(s);
    EXPECT_FALSE(engine->isDripFeedTimerActive()) << "another setting leaves the timer";

    s.formatType = TapeEia;
    engine->loadSettings(s);
    EXPECT_EQ(engine->tapeCode(), TapeEia) << "the stored tape code before any READ";
}

// A program that fills the memory is stopped as by RESET: the host is told to stop, everything
// received up to the limit stays, and the status line says why; further input is discarded.
TEST_F(TransferFixture, FullProgramMemoryStopsTheTransferAndKeepsWhatArrived) {
    change([](ControlSettings& s) { s.maxProgramBytes = 32 * 1024; });
    read();
    QByteArray host;
    for (int i = 0; i < 3000; ++i)
        host += "N" + QByteArray::number(10000 + i) + " G01 X1.5\n";
    receive(host);

    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended.first().second, EndReason::MemoryFull);
    EXPECT_EQ(mode(), ControlMode::Stopped);
    QByteArray wire = device->written();
    ASSERT_TRUE(wire.endsWith("\x13\x14\x13"))
        << "DC3 for the block that filled the memory, RESET's DC4 DC3, and no DC1";
    wire.chop(3);
    EXPECT_EQ(wire, QByteArray("\x13\x11").repeated(wire.size() / 2)) << "earlier blocks";
    const QStringList kept = lines();
    ASSERT_GT(kept.size(), 100);
    ASSERT_LT(kept.size(), 3000);
    for (int i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept.at(i), QStringLiteral("N%1 G01 X1.5").arg(10000 + i));
    EXPECT_GE(memory().memoryBytes(), 4096);
    EXPECT_EQ(
        engine->statusText(),
        QStringLiteral("Program memory full (%1 lines, 0 MB): transfer stopped").arg(kept.size()));
    receive("N99999\n");
    EXPECT_EQ(lines(), kept) << "input after the stop is discarded";
}

// Memory that runs out inside a receive handler stops the transfer with a message; the program
// goes on, and so does the program memory.
TEST_F(TransferFixture, RunningOutOfMemoryStopsTheTransferWithAMessage) {
    read();
    receive("N10\nN20\n");
    // The port's input buffer is full and the device still holds bytes, so the receive handler's
    // read takes more from the device: that read runs out of memory inside the handler.
    device->feed(QByteArray(CommPort::kInputBufferBytes + 4, 'X'));
    device->runOutOfMemoryAtNextRead();
    deliver();
    EXPECT_EQ(mode(), ControlMode::Stopped);
    EXPECT_EQ(lines(), (QStringList{"N10", "N20"}));
    EXPECT_EQ(engine->statusText(), "Out of memory (2 lines, 0 MB): transfer stopped");
    EXPECT_EQ(device->written(), QByteArray("\x14\x13")) << "RESET's stop signals";
}
