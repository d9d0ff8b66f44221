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
        if (panel.selectedItemText(PickList::Mode) == QLatin1String("Xon/Xoff"))
            entries.removeFirst(); // the settings step sets RTS by "CTS/RTS Always On"
        return entries;
    }
};

} // namespace

TEST_P(HandshakeSignals, ReadAndResetSignalTheHostByMode) {
    const ModeCase& c = GetParam();
    panel.select(PickList::Mode, QString::fromLatin1(c.mode));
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
    panel.errorList = {"0:X"};
    panel.reference = {"N10"};
    Transfer.StopRequested = true;
    Transfer.Punching = true;
    Transfer.FirstPercentPending = false;
    Transfer.LineBuffer = QStringLiteral("N2");
    panel.select(PickList::Format, QStringLiteral("EIA"));
    comm->Close();
    commands().ReadButtonClick();
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_TRUE(panel.errors().isEmpty());
    EXPECT_EQ(panel.reference, QStringList{"N10"});
    EXPECT_FALSE(Transfer.StopRequested);
    EXPECT_FALSE(Transfer.Punching);
    EXPECT_TRUE(Transfer.FirstPercentPending);
    EXPECT_TRUE(Transfer.LineBuffer.isEmpty());
    EXPECT_EQ(Transfer.FormatType, TapeEia);
    EXPECT_TRUE(comm->Active()) << "READ opens the port";
    EXPECT_TRUE(panel.editIndicator);
    EXPECT_TRUE(panel.statusText().startsWith(QStringLiteral("Com:1, Baud:9600")));
    EXPECT_TRUE(panel.statusText().endsWith(QStringLiteral("Format:EIA")));
}

TEST_F(TransferFixture, ReadStartsTheFeedHoldTimerOnlyWithDripFeedOn) {
    for (bool on : {false, true}) {
        panel.switches[Switch::DripFeed] = on;
        panel.timers[PanelTimer::DripFeed] = !on;
        commands().ReadButtonClick();
        EXPECT_EQ(panel.isTimerActive(PanelTimer::DripFeed), on);
    }
}

TEST_F(TransferFixture, ResetStopsEverythingAndShowsThePort) {
    panel.select(PickList::Mode, QStringLiteral("CTS/RTS"));
    Transfer.FeedHold = true;
    Transfer.Punching = true;
    panel.timers[PanelTimer::DripFeed] = true;
    panel.timers[PanelTimer::Repeat] = true;
    panel.editIndicator = true;
    setProgram({"N10", "N20"});
    panel.caretLine = 1;
    comm->Close();
    commands().ResetButtonClick();
    EXPECT_TRUE(Transfer.StopRequested);
    EXPECT_FALSE(Transfer.Punching);
    EXPECT_FALSE(Transfer.FeedHold);
    EXPECT_FALSE(panel.isTimerActive(PanelTimer::DripFeed));
    EXPECT_TRUE(panel.isTimerActive(PanelTimer::Repeat)) << "RESET leaves the repeat cycle";
    EXPECT_FALSE(panel.editIndicator);
    EXPECT_EQ(panel.activeLine(), 0);
    EXPECT_TRUE(comm->Active()) << "RESET opens a closed port";
    EXPECT_FALSE(panel.lamps.value(Lamp::Cts));
    EXPECT_TRUE(panel.statusText().contains(QStringLiteral("Flow:CTS/RTS")));
}

TEST_F(TransferFixture, DeletePurgesAndEmptiesOnlyTheProgramMemory) {
    setProgram({"N10"});
    panel.errorList = {"0:X"};
    Transfer.StopRequested = true;
    Transfer.LineBuffer = QStringLiteral("N2");
    const int eventPasses = panel.eventPasses;
    commands().DeleteButtonClick();
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_EQ(device->purges(), 1);
    EXPECT_GT(panel.eventPasses, eventPasses) << "the purge lets pending events run";
    EXPECT_EQ(panel.errors(), QStringList{"0:X"});
    EXPECT_TRUE(Transfer.StopRequested);
    EXPECT_EQ(Transfer.LineBuffer, QStringLiteral("N2"));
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
    panel.select(PickList::Mode, QString::fromLatin1(c.mode));
    port->ApplyPortSettings();
    device->clearRecord();
    QList<bool> lamp;
    QList<bool> hold;
    for (int tick = 0; tick < 4; ++tick) {
        commands().DripFeedTimerTimer();
        lamp.append(panel.lamps.value(Lamp::Xon));
        hold.append(Transfer.FeedHold);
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
    Transfer.FeedHold = true;
    Transfer.HardwareHandshake = 0;
    commands().DripFeedTimerTimer();
    EXPECT_EQ(device->written(), QByteArray("\x11"));
    EXPECT_FALSE(Transfer.FeedHold);
}

TEST_F(TransferFixture, DripFeedSwitchStartsAndStopsTheTimerAndLeavesFeedHold) {
    Transfer.FeedHold = true;
    panel.switches[Switch::DripFeed] = true;
    commands().Switch2Switch();
    EXPECT_TRUE(panel.isTimerActive(PanelTimer::DripFeed));
    panel.switches[Switch::DripFeed] = false;
    commands().Switch2Switch();
    EXPECT_FALSE(panel.isTimerActive(PanelTimer::DripFeed));
    EXPECT_TRUE(Transfer.FeedHold);
    EXPECT_TRUE(device->written().isEmpty());
}

TEST_F(TransferFixture, SpeedSwitchSetsTheFeedHoldRate) {
    panel.switches[Switch::Speed] = true;
    commands().Switch1Switch();
    EXPECT_EQ(panel.timerInterval(PanelTimer::DripFeed), 250);
    panel.switches[Switch::Speed] = false;
    commands().Switch1Switch();
    EXPECT_EQ(panel.timerInterval(PanelTimer::DripFeed), 1000);
}

TEST_F(TransferFixture, XonAndXoffKeysSendTheByteAndSetTheLamp) {
    panel.select(PickList::Mode, QStringLiteral("None"));
    commands().XoffButtonClick();
    EXPECT_FALSE(panel.lamps.value(Lamp::Xon));
    commands().XonButtonClick();
    EXPECT_TRUE(panel.lamps.value(Lamp::Xon));
    EXPECT_EQ(device->written(), QByteArray("\x13\x11"));
}
