#pragma once

#include "wire/WireHold.h"
#include "wire/WireReaction.h"
#include "wire/WireSetup.h"

#include <QString>
#include <QtGlobal>
#include <deque>

// The measurements of one transfer, from READ or PUNCH until the next one starts. Bytes, lines
// and parity errors count from the transfer's start to its end; holds and reactions go on being
// measured after the end (RESET's DC3 is measured too) until the next transfer starts.
struct WireStats {
    static constexpr std::size_t kRecentEntries = 1000;

    WireSetup setup;
    bool running = false;
    qint64 startUs = -1; // -1: no transfer yet
    qint64 endUs = -1;   // -1 while it runs
    // The first and the last data byte of the transfer's direction (-1: none yet).
    qint64 firstDataUs = -1;
    qint64 lastDataUs = -1;
    QString endReason;

    qint64 bytesReceived = 0;
    qint64 bytesSent = 0;
    qint64 linesReceived = 0; // line ends in the tape code: LF, in EIA the end of block
    qint64 linesSent = 0;
    // READ only: in ISO (8 data bits) bytes of odd parity, in EIA codes of even parity (the blank
    // tape code 0 aside); -1 when the tape code and frame give nothing to check.
    qint64 parityErrors = -1;

    // Kavro's holds (DC3, RTS off): how many, the most characters after one, how many went
    // beyond the tolerance (setup.overrunLimit), and of those after RTS off alone. Each ended hold
    // counts once by its verdict (WireHold::End): the host paused, stopped late, did not pause
    // (ignoredHolds), or the hold was too short to tell. longestPauseUs: the longest time to
    // pause of the holds it paused.
    qint64 holds = 0;
    qint64 maxOverrun = 0;
    qint64 overrunsOverLimit = 0;
    qint64 pausedHolds = 0;
    qint64 lateHolds = 0;
    qint64 ignoredHolds = 0;
    qint64 shortHolds = 0;
    qint64 longestPauseUs = -1;
    qint64 rtsHolds = 0;
    qint64 maxAfterRtsOff = 0;

    // The host's reactions to DC1 and RTS on, where it had stopped (WireReaction).
    qint64 reactions = 0; // measured (a first character came)
    qint64 reactionSumUs = 0;
    qint64 longestReactionUs = -1;
    qint64 shortestReactionUs = -1;

    // PUNCH: the host's holds (its DC3, CTS off) and the characters Kavro sent after one.
    qint64 hostHolds = 0;
    qint64 maxAfterHostHold = 0;

    // Gaps of more than kIdleGapUs between two data bytes of the transfer's direction, not counting
    // time while a hold was on.
    static constexpr qint64 kIdleGapUs = 1000000;
    qint64 idleGaps = 0;
    qint64 longestIdleUs = -1;

    // The most recent holds and reactions, oldest first (at most kRecentEntries of each).
    std::deque<WireHold> recentHolds;
    std::deque<WireReaction> recentReactions;

    // From the start to the end, or to nowUs while it runs.
    qint64 durationUs(qint64 nowUs) const;
    // The transfer's own time: from its first data byte to its last. Where all the data came in
    // one block (a fast pty), from the start (READ, PUNCH) to that block, at least 1 µs; 0 when
    // no data byte moved. The rate (bytesPerSecond) is over this time.
    qint64 transferUs() const;
    // The transfer's own direction: received for READ, sent for PUNCH.
    qint64 dataBytes() const;
    qint64 dataLines() const;
    // Data bytes per second over transferUs(), and as a share of what the line carries.
    double bytesPerSecond() const;
    double lineShare() const;
    double meanReactionUs() const { return reactions > 0 ? double(reactionSumUs) / reactions : -1; }
};
