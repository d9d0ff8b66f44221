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
    QStringList signalsOf(void (TransferCommands::*command)()) {
        device->clearRecord();
        (commands().*command)();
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
    EXPECT_EQ(signalsOf(&TransferCommands::ReadButtonClick), c.afterRead);
    EXPECT_EQ(signalsOf(&TransferCommands::ResetButtonClick), c.afterReset);
}

INSTANTIATE_TEST_SUITE_P(Modes, HandshakeSignals,
                         ::testing::Values(ModeCase{"Xon/Xoff", {"W:11"}, {"W:14", "W:13"}},
                                           ModeCase{"CTS/RTS", {"RTS:1"}, {"W:13", "RTS:0"}},
                                           ModeCase{"None", {}, {"W:13"}},
                                           ModeCase{"", {}, {"W:13"}}));

TEST_F(TransferFixture, ReadPreparesAnEmptyListeningReceiver) {
    setProgram({"N10"});
    engine->addError(QStringLiteral("0:X"));
    engine->setReferenceText({"N10"});
    state().StopRequested = true;
    state().Punching = true;
    state().FirstPercentPending = false;
    state().LineBuffer = QStringLiteral("N2");
    selectTapeCode(QStringLiteral("EIA"));
    comm().Close();
    commands().ReadButtonClick();
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_TRUE(engine->errors().isEmpty());
    EXPECT_EQ(engine->referenceText(), QStringList{"N10"});
    EXPECT_FALSE(state().StopRequested);
    EXPECT_FALSE(state().Punching);
    EXPECT_TRUE(state().FirstPercentPending);
    EXPECT_TRUE(state().LineBuffer.isEmpty());
    EXPECT_EQ(state().FormatType, TapeEia);
    EXPECT_TRUE(comm().Active()) << "READ opens the port";
    EXPECT_TRUE(engine->isEditIndicatorOn());
    EXPECT_TRUE(engine->statusText().startsWith(QStringLiteral("Com:1, Baud:9600")));
    EXPECT_TRUE(engine->statusText().endsWith(QStringLiteral("Format:EIA")));
}

TEST_F(TransferFixture, ReadStartsTheFeedHoldTimerOnlyWithDripFeedOn) {
    for (bool on : {false, true}) {
        change([&](ControlSettings& s) { s.dripFeed = on; });
        engine->setDripFeedTimerActive(!on);
        commands().ReadButtonClick();
        EXPECT_EQ(engine->isDripFeedTimerActive(), on);
    }
}

TEST_F(TransferFixture, ResetStopsEverythingAndShowsThePort) {
    selectHandshake(QStringLiteral("CTS/RTS"));
    state().FeedHold = true;
    state().Punching = true;
    engine->setDripFeedTimerActive(true);
    engine->setRepeatTimerActive(true);
    engine->setEditIndicator(true);
    setProgram({"N10", "N20"});
    engine->setActiveLine(1);
    comm().Close();
    commands().ResetButtonClick();
    EXPECT_TRUE(state().StopRequested);
    EXPECT_FALSE(state().Punching);
    EXPECT_FALSE(state().FeedHold);
    EXPECT_FALSE(engine->isDripFeedTimerActive());
    EXPECT_TRUE(engine->isRepeatTimerActive()) << "RESET leaves the repeat cycle";
    EXPECT_FALSE(engine->isEditIndicatorOn());
    EXPECT_EQ(engine->activeLine(), 0);
    EXPECT_TRUE(comm().Active()) << "RESET opens a closed port";
    EXPECT_FALSE(engine->lamp(Lamp::Cts));
    EXPECT_TRUE(engine->statusText().contains(QStringLiteral("Flow:CTS/RTS")));
}

TEST_F(TransferFixture, DeletePurgesAndEmptiesOnlyTheProgramMemory) {
    setProgram({"N10"});
    engine->addError(QStringLiteral("0:X"));
    state().StopRequested = true;
    state().LineBuffer = QStringLiteral("N2");
    const int passesBefore = eventPasses;
    commands().DeleteButtonClick();
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_EQ(device->purges(), 1);
    EXPECT_GT(eventPasses, passesBefore) << "the purge lets pending events run";
    EXPECT_EQ(engine->errors(), QStringList{"0:X"});
    EXPECT_TRUE(state().StopRequested);
    EXPECT_EQ(state().LineBuffer, QStringLiteral("N2"));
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
    port().ApplyPortSettings();
    device->clearRecord();
    QList<bool> lamp;
    QList<bool> hold;
    for (int tick = 0; tick < 4; ++tick) {
        commands().DripFeedTimerTimer();
        lamp.append(engine->lamp(Lamp::Xon));
        hold.append(state().FeedHold);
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
    state().FeedHold = true;
    state().HardwareHandshake = 0;
    commands().DripFeedTimerTimer();
    EXPECT_EQ(device->written(), QByteArray("\x11"));
    EXPECT_FALSE(state().FeedHold);
}

TEST_F(TransferFixture, DripFeedSwitchStartsAndStopsTheTimerAndLeavesFeedHold) {
    state().FeedHold = true;
    change([&](ControlSettings& s) { s.dripFeed = true; });
    commands().Switch2Switch();
    EXPECT_TRUE(engine->isDripFeedTimerActive());
    change([&](ControlSettings& s) { s.dripFeed = false; });
    commands().Switch2Switch();
    EXPECT_FALSE(engine->isDripFeedTimerActive());
    EXPECT_TRUE(state().FeedHold);
    EXPECT_TRUE(device->written().isEmpty());
}

TEST_F(TransferFixture, SpeedSwitchSetsTheFeedHoldRate) {
    change([&](ControlSettings& s) { s.fastDripFeed = true; });
    commands().Switch1Switch();
    EXPECT_EQ(engine->dripFeedInterval(), 250);
    change([&](ControlSettings& s) { s.fastDripFeed = false; });
    commands().Switch1Switch();
    EXPECT_EQ(engine->dripFeedInterval(), 1000);
}

TEST_F(TransferFixture, XonAndXoffKeysSendTheByteAndSetTheLamp) {
    selectHandshake(QStringLiteral("None"));
    commands().XoffButtonClick();
    EXPECT_FALSE(engine->lamp(Lamp::Xon));
    commands().XonButtonClick();
    EXPECT_TRUE(engine->lamp(Lamp::Xon));
    EXPECT_EQ(device->written(), QByteArray("\x13\x11"));
}
