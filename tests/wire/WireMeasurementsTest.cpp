// The measurements of a transfer, driven with known byte counts on a clock of the test's own:
// overruns after DC3 and RTS off, the pause, the host's reaction, what Kavro sends after the
// host's hold, parity errors, idle gaps and the rate.

#include "wire/WireRecorder.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

constexpr qint64 kMs = 1000;

class Measuring : public ::testing::Test {
protected:
    Measuring() {
        recorder.setClock([this] { return now; });
        setup.transfer = WireSetup::Transfer::Read;
        setup.baud = 115200;
        setup.dataBits = 8;
        setup.stopBits = 1;
        setup.overrunLimit = 10;
    }

    void begin() { recorder.beginTransfer(setup); }
    void at(qint64 us) { now = us; }
    void receive(qint64 us, int count, char byte = 'x') {
        at(us);
        const QByteArray bytes(count, byte);
        recorder.recordReceived(bytes.constData(), bytes.size());
    }
    void receive(qint64 us, const QByteArray& bytes) {
        at(us);
        recorder.recordReceived(bytes.constData(), bytes.size());
    }
    void send(qint64 us, const QByteArray& bytes) {
        at(us);
        recorder.recordSent(bytes.constData(), bytes.size(), false);
    }
    void signal(qint64 us, char byte, qint64 underWay = 0) {
        at(us);
        recorder.recordSent(&byte, 1, true, underWay);
    }
    // Time passes with nothing on the line.
    void quiet(qint64 us) {
        at(us);
        recorder.settle();
    }
    const WireStats& stats() const { return recorder.stats(); }
    const WireHold& hold(std::size_t i) const { return stats().recentHolds.at(i); }

    qint64 now = 1000000;
    WireSetup setup;
    WireRecorder recorder;
};

struct OverrunCase {
    int overrun;
    bool alarm;
};

void PrintTo(const OverrunCase& c, std::ostream* os) {
    *os << c.overrun << " characters";
}

class OverrunAfterDc3 : public Measuring, public ::testing::WithParamInterface<OverrunCase> {};

} // namespace

// The host has 7 bytes on their way when DC3 goes out; then it sends `overrun` more in pieces and
// stops. Only those count, and the tolerance of 10 is crossed by the 11th: a host that stops after
// that has stopped late, not paused.
TEST_P(OverrunAfterDc3, CountsWhatCameAfterTheBytesUnderWay) {
    const OverrunCase& c = GetParam();
    QSignalSpy alarms(&recorder, &WireRecorder::overrunExceeded);
    begin();
    receive(1010 * kMs, 40);
    signal(1020 * kMs, 0x13, 7);
    receive(1021 * kMs, 7); // under way: sent before the DC3
    qint64 t = 1022 * kMs;
    for (int left = c.overrun; left > 0; left -= 3, t += 250)
        receive(t, qMin(3, left));
    const qint64 last = c.overrun > 0 ? t - 250 : 1020 * kMs;
    quiet(last + WireMeasurements::kHoldSettleUs - 1);
    ASSERT_EQ(hold(0).end, WireHold::End::Open) << "nobody let go, and not silent for 1 s yet";
    EXPECT_EQ(hold(0).characters, c.overrun) << "counted as they come";
    quiet(last + WireMeasurements::kHoldSettleUs);
    ASSERT_EQ(stats().recentHolds.size(), 1u);
    EXPECT_EQ(hold(0).source, WireHold::Source::Dc3);
    EXPECT_EQ(hold(0).end, c.alarm ? WireHold::End::Late : WireHold::End::Paused);
    EXPECT_EQ(hold(0).characters, c.overrun);
    EXPECT_EQ(hold(0).pauseUs, last - 1020 * kMs);
    EXPECT_EQ(stats().pausedHolds, c.alarm ? 0 : 1);
    EXPECT_EQ(stats().lateHolds, c.alarm ? 1 : 0);
    EXPECT_EQ(hold(0).overLimit, c.alarm);
    EXPECT_EQ(stats().maxOverrun, c.overrun);
    EXPECT_EQ(stats().overrunsOverLimit, c.alarm ? 1 : 0);
    ASSERT_EQ(alarms.count(), c.alarm ? 1 : 0);
    if (c.alarm) {
        EXPECT_EQ(alarms.at(0).at(0).value<WireHold>().characters, c.overrun);
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, OverrunAfterDc3,
                         ::testing::Values(OverrunCase{0, false}, OverrunCase{9, false},
                                           OverrunCase{10, false}, OverrunCase{11, true},
                                           OverrunCase{500, true}));

// A host that ignores DC3 (the drip feed's second) never pauses: the hold ends at DC1 with all it
// sent, and the alarm comes then. Its stops between lines (here 30 ms) are no pause.
TEST_F(Measuring, HostThatNeverPausesIsCountedUntilDc1) {
    setup.baud = 9600;
    begin();
    signal(1000 * kMs, 0x13);
    QSignalSpy alarms(&recorder, &WireRecorder::overrunExceeded);
    for (int i = 1; i <= 20; ++i)
        receive(1000 * kMs + i * 30 * kMs, 25);
    EXPECT_EQ(alarms.count(), 0) << "the alarm waits for the hold's end";
    signal(1610 * kMs, 0x11);
    ASSERT_EQ(stats().recentHolds.size(), 1u);
    EXPECT_EQ(hold(0).end, WireHold::End::NotPaused);
    EXPECT_EQ(hold(0).characters, 500);
    EXPECT_EQ(hold(0).pauseUs, -1);
    EXPECT_EQ(hold(0).endUs, 1610 * kMs);
    EXPECT_EQ(stats().overrunsOverLimit, 1);
    EXPECT_EQ(stats().pausedHolds, 0);
    EXPECT_EQ(alarms.count(), 1);
}

// A host that stops within the tolerance is paused once it has been silent for 20 ms when the
// DC1 comes; one that sent nothing paused at once, if the hold lasted 20 ms; a DC1 sooner than
// that is too soon to tell.
TEST_F(Measuring, PauseIsSilenceUntilTheRelease) {
    begin();
    signal(1000 * kMs, 0x13);
    receive(1002 * kMs, 4);
    signal(1030 * kMs, 0x11);
    signal(1100 * kMs, 0x13);
    signal(1120 * kMs, 0x11);
    signal(1200 * kMs, 0x13);
    signal(1201 * kMs, 0x11);
    ASSERT_EQ(stats().recentHolds.size(), 3u);
    EXPECT_EQ(hold(0).end, WireHold::End::Paused);
    EXPECT_EQ(hold(0).pauseUs, 2 * kMs);
    EXPECT_EQ(hold(1).end, WireHold::End::Paused);
    EXPECT_EQ(hold(1).pauseUs, 0);
    EXPECT_EQ(hold(2).end, WireHold::End::TooShort);
    EXPECT_EQ(hold(2).pauseUs, -1);
    EXPECT_EQ(stats().pausedHolds, 2);
    EXPECT_EQ(stats().shortHolds, 1);
    EXPECT_EQ(stats().longestPauseUs, 2 * kMs);
}

// Silence at the release is no pause when it is no longer than the gaps the host left while it
// sent on after the DC3: a host with 40 ms between lines has not stopped 60 ms after its last
// one; 81 ms is more than twice its gaps.
TEST_F(Measuring, SilenceMustOutlastTheHostsOwnGaps) {
    qint64 t = 1000 * kMs;
    for (const qint64 silence : {60 * kMs, 81 * kMs}) {
        SCOPED_TRACE(silence);
        t += 10000 * kMs;
        at(t);
        begin();
        signal(t, 0x13);
        receive(t + 1 * kMs, 3);
        receive(t + 41 * kMs, 3);
        receive(t + 81 * kMs, 3);
        signal(t + 81 * kMs + silence, 0x11);
        EXPECT_EQ(hold(0).end,
                  silence > 80 * kMs ? WireHold::End::Paused : WireHold::End::NotPaused);
        EXPECT_EQ(stats().ignoredHolds, silence > 80 * kMs ? 0 : 1);
    }
}

// At 1200 baud 7E2 a character takes 9.2 ms: paused means 10 of them, not 20 ms.
TEST_F(Measuring, PauseIsTenCharacterTimesOnASlowLine) {
    setup.baud = 1200;
    setup.dataBits = 7;
    setup.parity = 'E';
    setup.stopBits = 2;
    begin();
    EXPECT_EQ(recorder.measurements().pauseGapUs(), 91660);
    signal(1000 * kMs, 0x13);
    receive(1010 * kMs, 2);
    signal(1010 * kMs + 91500, 0x11);
    EXPECT_EQ(hold(0).end, WireHold::End::NotPaused)
        << "91.5 ms of silence is no pause at 1200 baud";
    signal(1200 * kMs, 0x13);
    receive(1210 * kMs, 2);
    signal(1210 * kMs + 91660, 0x11);
    EXPECT_EQ(hold(1).end, WireHold::End::Paused);
}

struct ReactionCase {
    qint64 delayUs;
};

class ReactionToDc1 : public Measuring, public ::testing::WithParamInterface<ReactionCase> {};

// DC1 goes out with 5 bytes under way; those arrive at once, the first new one after the delay.
TEST_P(ReactionToDc1, IsTheTimeToTheFirstNewCharacter) {
    const qint64 delay = GetParam().delayUs;
    begin();
    signal(1000 * kMs, 0x11, 5);
    receive(1000 * kMs + 100, 5);
    ASSERT_EQ(stats().reactions, 0);
    receive(1000 * kMs + 100 + delay, 1);
    EXPECT_EQ(stats().reactions, 1);
    EXPECT_EQ(stats().recentReactions.at(0).reactionUs, 100 + delay);
    EXPECT_EQ(stats().longestReactionUs, 100 + delay);
}

INSTANTIATE_TEST_SUITE_P(Delays, ReactionToDc1,
                         ::testing::Values(ReactionCase{0}, ReactionCase{5 * kMs},
                                           ReactionCase{250 * kMs}, ReactionCase{3000 * kMs}));

TEST_F(Measuring, HoldBeforeAnyCharacterMeansNoReaction) {
    begin();
    signal(1000 * kMs, 0x11);
    signal(1100 * kMs, 0x13);
    receive(1101 * kMs, 1);
    EXPECT_EQ(stats().reactions, 0);
    ASSERT_EQ(stats().recentReactions.size(), 1u);
    EXPECT_EQ(stats().recentReactions.at(0).reactionUs, -1);
    EXPECT_FALSE(stats().recentReactions.at(0).open);
}

// With CTS/RTS, RTS off is the hold and RTS on the release; DC3 is none. With Xon/Xoff, RTS
// changes are no hold.
TEST_F(Measuring, RtsOffHoldsOnlyWithCtsRts) {
    setup.flow = WireSetup::Flow::RtsCts;
    begin();
    at(1000 * kMs);
    recorder.recordRts(false, true, 2);
    receive(1001 * kMs, 2);
    receive(1002 * kMs, 12);
    signal(1003 * kMs, 0x13);
    quiet(2100 * kMs);
    ASSERT_EQ(stats().recentHolds.size(), 1u);
    EXPECT_EQ(hold(0).source, WireHold::Source::RtsOff);
    EXPECT_EQ(hold(0).characters, 12);
    EXPECT_EQ(stats().maxAfterRtsOff, 12);
    EXPECT_TRUE(hold(0).overLimit);
    at(1200 * kMs);
    recorder.recordRts(true, true, 0);
    receive(1230 * kMs, 1);
    EXPECT_EQ(stats().recentReactions.at(0).reactionUs, 30 * kMs);

    setup.flow = WireSetup::Flow::XonXoff;
    begin();
    at(2000 * kMs);
    recorder.recordRts(false, true, 0);
    recorder.recordRts(false, false, 0); // refused on a pty: no hold either
    EXPECT_EQ(stats().holds, 0);
}

// During PUNCH: the host's DC3 (ISO: 93h; EIA: the raw 13h) holds Kavro; what Kavro writes after
// it counts until it pauses; the host's DC1 releases it.
TEST_F(Measuring, WhatKavroSendsAfterTheHostsHoldIsCounted) {
    for (const int code : {0, 1, 2}) {
        SCOPED_TRACE(code);
        setup.transfer = WireSetup::Transfer::Punch;
        setup.tapeCode = code;
        begin();
        send(1000 * kMs, "N10\r\n");
        receive(1001 * kMs, QByteArray(1, char(code == 1 ? 0x93 : 0x13)));
        send(1002 * kMs, "N2");
        send(1003 * kMs, "0\r\n");
        receive(1200 * kMs, QByteArray(1, char(0x11)));
        send(1201 * kMs, "N30\r\n");
        ASSERT_EQ(stats().hostHolds, 1);
        EXPECT_EQ(stats().maxAfterHostHold, 5);
        EXPECT_EQ(hold(0).source, WireHold::Source::HostDc3);
        EXPECT_EQ(hold(0).end, WireHold::End::Paused);
        EXPECT_EQ(stats().holds, 0) << "no hold of Kavro's";
        EXPECT_EQ(stats().overrunsOverLimit, 0) << "Kavro's own sending raises no alarm";
    }
}

TEST_F(Measuring, CtsOffHoldsThePunchWithCtsRts) {
    setup.transfer = WireSetup::Transfer::Punch;
    setup.flow = WireSetup::Flow::RtsCts;
    at(900 * kMs);
    recorder.recordModemInputs(ModemInputs{true, true, false, false});
    begin();
    at(1000 * kMs);
    recorder.recordModemInputs(ModemInputs{false, true, false, false});
    send(1001 * kMs, "N1");
    quiet(2100 * kMs);
    EXPECT_EQ(stats().hostHolds, 1);
    EXPECT_EQ(hold(0).source, WireHold::Source::HostCtsOff);
    EXPECT_EQ(hold(0).characters, 2);
}

struct ParityCase {
    const char* name;
    int tapeCode;
    int dataBits;
    QByteArray bytes;
    qint64 errors; // -1: not checked
};

void PrintTo(const ParityCase& c, std::ostream* os) {
    *os << c.name;
}

class ParityErrors : public Measuring, public ::testing::WithParamInterface<ParityCase> {};

TEST_P(ParityErrors, AreCountedInTheTapeCode) {
    const ParityCase& c = GetParam();
    setup.tapeCode = c.tapeCode;
    setup.dataBits = c.dataBits;
    begin();
    receive(1001 * kMs, c.bytes);
    EXPECT_EQ(stats().parityErrors, c.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ParityErrors,
    ::testing::Values(
        // ISO: even parity over 8 bits. "N1" LF encoded is 4E B1 0A; a raw "1" (31) and a raw
        // DC3 (13) have odd parity.
        ParityCase{"IsoEvenIsRight", 1, 8, QByteArray::fromHex("4EB10A"), 0},
        ParityCase{"IsoOddIsWrong", 1, 8, QByteArray::fromHex("4E310A13"), 2},
        ParityCase{"IsoWithSevenDataBitsIsNotChecked", 1, 7, QByteArray::fromHex("31"), -1},
        // EIA: odd parity; the blank tape code 00 aside.
        ParityCase{"EiaOddIsRight", 2, 8, QByteArray::fromHex("0120800013"), 0},
        ParityCase{"EiaEvenIsWrong", 2, 8, QByteArray::fromHex("0311"), 2},
        ParityCase{"AsciiIsNotChecked", 0, 8, QByteArray::fromHex("31FF"), -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A gap of more than 1 s between two data bytes counts, unless Kavro held the host meanwhile.
TEST_F(Measuring, IdleGapsLeaveOutTimeOnHold) {
    begin();
    receive(1000 * kMs, 10);
    receive(2500 * kMs, 10); // 1.5 s idle
    signal(2600 * kMs, 0x13);
    signal(4000 * kMs, 0x11); // 1.4 s on hold
    receive(4100 * kMs, 10);  // 1.6 s since the last byte, 0.2 s of it free
    EXPECT_EQ(stats().idleGaps, 1);
    EXPECT_EQ(stats().longestIdleUs, 1500 * kMs);
}

// Bytes and lines in each direction, the duration and the rate against the line's: 9600 baud 8N1
// carries 960 characters a second.
TEST_F(Measuring, RateIsMeasuredAgainstTheLine) {
    setup.baud = 9600;
    at(1000 * kMs);
    begin();
    for (int i = 1; i <= 96; ++i)
        receive(1000 * kMs + i * 10 * kMs, QByteArray("N1234567\r\n"));
    send(1990 * kMs, "\x13");
    at(2000 * kMs);
    recorder.endTransfer(QStringLiteral("end character"));
    receive(2100 * kMs, 10); // after the end: not the transfer's
    EXPECT_EQ(stats().bytesReceived, 960);
    EXPECT_EQ(stats().linesReceived, 96);
    EXPECT_EQ(stats().bytesSent, 1);
    EXPECT_EQ(stats().durationUs(now), 1000 * kMs);
    // The transfer's own time: its first data byte (at 1010 ms) to its last (1960 ms).
    EXPECT_EQ(stats().transferUs(), 950 * kMs);
    EXPECT_DOUBLE_EQ(stats().setup.lineCharactersPerSecond(), 960.0);
    EXPECT_DOUBLE_EQ(stats().bytesPerSecond(), 960.0 / 0.95);
    EXPECT_DOUBLE_EQ(stats().lineShare(), 1.0 / 0.95);
    EXPECT_EQ(stats().endReason, QStringLiteral("end character"));
}

// A program that came in one block (a fast pty) still has a time, and a rate: from READ to the
// block. Nothing received: no time at all.
TEST_F(Measuring, TransferTimeOfOneBlockRunsFromTheStart) {
    at(1000 * kMs);
    begin();
    EXPECT_EQ(stats().transferUs(), 0);
    EXPECT_DOUBLE_EQ(stats().bytesPerSecond(), 0.0);
    receive(1000 * kMs + 250, QByteArray(500, 'N'));
    EXPECT_EQ(stats().transferUs(), 250);
    EXPECT_DOUBLE_EQ(stats().bytesPerSecond(), 500 * 1e6 / 250);
}

// RESET's DC3 is measured after the transfer's end, into that transfer; the next READ starts
// afresh, ending what is still open.
TEST_F(Measuring, HoldsAfterTheEndBelongToTheTransferUntilTheNext) {
    begin();
    at(1000 * kMs);
    recorder.endTransfer(QStringLiteral("reset"));
    signal(1000 * kMs, 0x13);
    receive(1005 * kMs, 30);
    EXPECT_EQ(hold(0).characters, 30);
    at(1010 * kMs);
    begin();
    EXPECT_EQ(stats().holds, 0);
    EXPECT_TRUE(stats().recentHolds.empty());
}
