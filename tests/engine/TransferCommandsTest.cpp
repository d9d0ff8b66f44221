#include "TransferFixture.h"

namespace {

struct ModeCase {
    const char* mode;
    QStringList afterRead;  // writes and RTS changes after the settings are applied
    QStringList afterReset; // writes and RTS changes after the settings are applied
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << (*c.mode ? c.mode : "(none)");
}

class HandshakeSignals : public TransferFixture, public ::testing::WithParamInterface<ModeCase> {
protected:
    // What READ or RESET signals to the host, without what applying the settings does first.
    QStringList signalsOf(void (ControlEngine::*command)()) {
        device->clearRecord();
        ((*engine).*command)();
        QStringList entries = logOf({"W:", "RTS:", "PURGE"});
        const qsizetype purge = entries.lastIndexOf(QStringLiteral("PURGE"));
        entries = entries.mid(purge + 1);
        if (engine->settings().handshake == Handshake::XonXoff)
            entries.removeFirst(); // the settings step sets RTS by "CTS/RTS Always On"
        return entries;
    }
};

} // namespace

TEST_P(HandshakeSignals, ReadAndResetSignalTheHostByMode) {
    const ModeCase& c = GetParam();
    selectHandshake(QString::fromLatin1(c.mode));
    EXPECT_EQ(signalsOf(&ControlEngine::read), c.afterRead);
    EXPECT_EQ(signalsOf(&ControlEngine::reset), c.afterReset);
}

INSTANTIATE_TEST_SUITE_P(Modes, HandshakeSignals,
                         ::testing::Values(ModeCase{"Xon/Xoff", {"W:11"}, {"W:14", "W:13"}},
                                           ModeCase{"CTS/RTS", {"RTS:1"}, {"W:13", "RTS:0"}},
                                           ModeCase{"None", {}, {"W:13"}},
                                           ModeCase{"", {}, {"W:13"}}));

TEST_F(TransferFixture, ReadPreparesAnEmptyListeningReceiver) {
    // A program received with the line check and "Stop on Second %": an error, the first "%"
    // seen, an unfinished line, and RESET after it.
    change([](ControlSettings& s) {
        s.checkLines = true;
        s.secondPercent = true;
    });
    engine->setReferenceText({"N10"});
    read();
    receive("X\n%\nN2");
    ASSERT_EQ(engine->errors(), (QStringList{"0:X", "1:%"}));
    engine->reset();
    engine->stopCycleTimers();
    ASSERT_EQ(engine->unfinishedLine(), "N2");
    selectTapeCode(QStringLiteral("EIA"));
    comm().Close();

    engine->read();
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_TRUE(engine->errors().isEmpty());
    EXPECT_EQ(engine->referenceText(), QStringList{"N10"});
    EXPECT_EQ(mode(), ControlMode::Reading);
    EXPECT_TRUE(engine->unfinishedLine().isEmpty());
    EXPECT_EQ(engine->tapeCode(), TapeEia);
    EXPECT_TRUE(comm().Active()) << "READ opens the port";
    EXPECT_TRUE(engine->isEditIndicatorOn());
    EXPECT_TRUE(engine->statusText().startsWith(QStringLiteral("Com:1, Baud:9600")));
    EXPECT_TRUE(engine->statusText().endsWith(QStringLiteral("Format:EIA")));
    // The first "%" line is the first again: one "%" line does not end the program.
    selectTapeCode(QStringLiteral("ASCII"));
    engine->read();
    receive("%\nN10\n");
    EXPECT_EQ(mode(), ControlMode::Reading);
    EXPECT_EQ(lines(), (QStringList{"%", "N10"}));
}

TEST_F(TransferFixture, ReadStartsTheFeedHoldTimerOnlyWithDripFeedOn) {
    for (bool on : {false, true}) {
        change([&](ControlSettings& s) { s.dripFeed = on; });
        engine->stopCycleTimers();
        engine->read();
        EXPECT_EQ(engine->isDripFeedTimerActive(), on);
    }
}

TEST_F(TransferFixture, ResetStopsEverythingAndShowsThePort) {
    selectHandshake(QStringLiteral("CTS/RTS"));
    // A program received with the line check on: its end starts the repeat cycle.
    change([](ControlSettings& s) { s.checkLines = true; });
    engine->setReferenceText({"N10"});
    read();
    receive("N10\n\x14");
    ASSERT_TRUE(engine->isRepeatTimerActive());
    change([](ControlSettings& s) { s.checkLines = false; });
    engine->read(); // the edit indicator blinks again
    setProgram({"N10", "N20"});
    engine->setActiveLine(1);
    ControlEngineTestSeam::setFeedHold(*engine, true);
    change([](ControlSettings& s) { s.dripFeed = true; });
    ASSERT_TRUE(engine->isDripFeedTimerActive());
    ASSERT_TRUE(engine->isEditIndicatorOn());
    comm().Close();
    engine->reset();
    EXPECT_EQ(mode(), ControlMode::Stopped);
    EXPECT_FALSE(engine->feedHold());
    EXPECT_FALSE(engine->isDripFeedTimerActive());
    EXPECT_TRUE(engine->isRepeatTimerActive()) << "RESET leaves the repeat cycle";
    EXPECT_FALSE(engine->isEditIndicatorOn());
    EXPECT_EQ(engine->activeLine(), 0);
    EXPECT_TRUE(comm().Active()) << "RESET opens a closed port";
    EXPECT_FALSE(engine->lamp(Lamp::Cts));
    EXPECT_TRUE(engine->statusText().contains(QStringLiteral("Flow:CTS/RTS")));
}

TEST_F(TransferFixture, DeletePurgesAndEmptiesOnlyTheProgramMemory) {
    change([](ControlSettings& s) { s.checkLines = true; });
    engine->setReferenceText({"N10"});
    read();
    receive("X\nN2");
    engine->reset();
    engine->stopCycleTimers();
    const int purgesBefore = device->purges();
    engine->deleteProgram();
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_EQ(device->purges(), purgesBefore + 1);
    EXPECT_EQ(engine->errors(), QStringList{"0:X"});
    EXPECT_EQ(mode(), ControlMode::Stopped);
    EXPECT_EQ(engine->unfinishedLine(), QStringLiteral("N2"));
}

namespace {

struct TickCase {
    const char* mode;
    QStringList sent;    // four ticks
    QList<bool> xonLamp; // after each tick
};

void PrintTo(const TickCase& c, std::ostream* os) {
    *os << (*c.mode ? c.mode : "(none)");
}

class FeedHoldTick : public TransferFixture, public ::testing::WithParamInterface<TickCase> {};

} // namespace

TEST_P(FeedHoldTick, AlternatesPauseAndResumeOnRtsOrByDc3AndDc1) {
    const TickCase& c = GetParam();
    selectHandshake(QString::fromLatin1(c.mode));
    engine->applyPortSettings();
    device->clearRecord();
    QList<bool> lamp;
    QList<bool> hold;
    for (int tick = 0; tick < 4; ++tick) {
        ControlEngineTestSeam::dripFeedTick(*engine);
        lamp.append(engine->lamp(Lamp::Xon));
        hold.append(engine->feedHold());
    }
    EXPECT_EQ(logOf({"W:", "RTS:"}), c.sent);
    EXPECT_EQ(lamp, c.xonLamp);
    EXPECT_EQ(hold, (QList<bool>{true, false, true, false}));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FeedHoldTick,
    ::testing::Values(
        TickCase{"Xon/Xoff", {"W:13", "W:11", "W:13", "W:11"}, {false, true, false, true}},
        TickCase{"CTS/RTS", {"RTS:0", "RTS:1", "RTS:0", "RTS:1"}, {true, true, true, true}},
        TickCase{"None", {"RTS:0", "RTS:1", "RTS:0", "RTS:1"}, {true, true, true, true}}));

TEST_F(TransferFixture, FeedHoldLeftOnResumesAtTheFirstTick) {
    engine->applyPortSettings();
    ControlEngineTestSeam::setFeedHold(*engine, true);
    ControlEngineTestSeam::dripFeedTick(*engine);
    EXPECT_EQ(device->written(), QByteArray("\x11"));
    EXPECT_FALSE(engine->feedHold());
}

TEST_F(TransferFixture, DripFeedSwitchStartsAndStopsTheTimerAndLeavesFeedHold) {
    ControlEngineTestSeam::setFeedHold(*engine, true);
    change([&](ControlSettings& s) { s.dripFeed = true; });
    EXPECT_TRUE(engine->isDripFeedTimerActive());
    change([&](ControlSettings& s) { s.dripFeed = false; });
    EXPECT_FALSE(engine->isDripFeedTimerActive());
    EXPECT_TRUE(engine->feedHold());
    EXPECT_TRUE(device->written().isEmpty());
}

TEST_F(TransferFixture, SpeedSwitchSetsTheFeedHoldRate) {
    change([&](ControlSettings& s) { s.fastDripFeed = true; });
    EXPECT_EQ(engine->dripFeedInterval(), 250);
    change([&](ControlSettings& s) { s.fastDripFeed = false; });
    EXPECT_EQ(engine->dripFeedInterval(), 1000);
}

TEST_F(TransferFixture, XonAndXoffKeysSendTheByteAndSetTheLamp) {
    selectHandshake(QStringLiteral("None"));
    engine->sendXoff();
    EXPECT_FALSE(engine->lamp(Lamp::Xon));
    engine->sendXon();
    EXPECT_TRUE(engine->lamp(Lamp::Xon));
    EXPECT_EQ(device->written(), QByteArray("\x13\x11"));
}
