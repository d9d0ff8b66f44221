#pragma once

#include "wire/WireEvent.h"
#include "wire/WireHold.h"
#include "wire/WireSetup.h"
#include "wire/WireStats.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

// Measures each transfer from the events as they are recorded (not from the ring, which may have
// dropped some): the recorder hands every event to add() in order, and settle() whenever time has
// passed without one. The definitions are those of WireStats, WireHold and WireReaction.
class WireMeasurements {
public:
    static constexpr qint64 kMinPauseGapUs = 20000;
    static constexpr int kPauseGapCharacters = 10;
    // A hold nobody lets go ends after this long without a byte (RESET's DC3, the Xoff key).
    static constexpr qint64 kHoldSettleUs = 1000000;
    // A sender has stopped when its silence at the hold's end is more than this many times the
    // longest gap it left after the signal (and at least the pause gap).
    static constexpr int kStopGapFactor = 2;

    // Between transfers: the handshake, tape code, frame and tolerance now in force.
    void setSetup(const WireSetup& setup);
    // A transfer starts at timeUs: the holds still open end (Replaced), the counts start afresh.
    void beginTransfer(const WireSetup& setup, qint64 timeUs);
    void endTransfer(const QString& reason, qint64 timeUs);

    void add(const WireEvent& event);
    // Ends the holds whose sending side has been silent for kHoldSettleUs by nowUs.
    void settle(qint64 nowUs);
    // The time by which settle() has something to end; -1 when no hold is open.
    qint64 nextSettleUs() const;

    const WireStats& stats() const { return m_stats; }
    // How long the sending side must be silent to count as paused.
    qint64 pauseGapUs() const;

    // Kavro's holds that ended over the tolerance since the last call.
    std::vector<WireHold> takeAlarms() { return std::exchange(m_alarms, {}); }

private:
    struct OpenHold {
        WireHold hold;
        qint64 pendingLeft = 0;  // bytes already under way at the signal, not counted
        qint64 lastUs = 0;       // the signal or the last character counted
        qint64 longestGapUs = 0; // between the signal and the first counted, and between counted
        std::size_t index = 0;   // its place in m_stats.recentHolds, counted from the first ever
    };
    struct OpenReaction {
        WireReaction reaction;
        qint64 pendingLeft = 0;
        std::size_t index = 0;
    };

    void onReceived(const WireEvent& e);
    void onSent(const WireEvent& e);
    void onRts(const WireEvent& e);
    void onModemInputs(const WireEvent& e);
    void openHold(WireHold::Source source, const WireEvent& e, qint64 pending);
    // Ends the holds of source; the verdict of the last of Kavro's it ended, if any.
    std::optional<WireHold::End> releaseHolds(WireHold::Source source, qint64 timeUs);
    WireHold::End closeHold(std::size_t openIndex, qint64 timeUs);
    WireHold::End verdict(const OpenHold& open, qint64 endUs) const;
    // Whether the host had stopped when Kavro let it send at timeUs: the hold that ended then
    // says so (Paused or Late), or where none ended, nothing came for the pause gap.
    bool hostStopped(std::optional<WireHold::End> releasedHold, qint64 timeUs) const;
    void openReaction(WireReaction::Source source, const WireEvent& e, qint64 pending);
    void closeReactions(bool all);
    void storeHold(const WireHold& hold, std::size_t index);
    void storeReaction(const WireReaction& reaction, std::size_t index);
    void countHeld(bool held, qint64 timeUs);
    qint64 heldTotalUs(qint64 timeUs) const;
    void noteData(qint64 timeUs);
    bool punching() const;

    WireSetup m_setup;
    WireStats m_stats;
    std::vector<OpenHold> m_openHolds;
    std::vector<OpenReaction> m_openReactions;
    std::vector<WireHold> m_alarms;
    std::size_t m_holdsStored = 0; // holds ever put into recentHolds this transfer
    std::size_t m_reactionsStored = 0;
    std::size_t m_holdsFirstKept = 0;
    std::size_t m_reactionsFirstKept = 0;
    bool m_lastCts = true;        // CTS as last reported (none reported: on)
    qint64 m_lastReceivedUs = -1; // the last bytes from the host

    // Idle gaps: the last data byte, and the time some hold was on (Kavro's or the host's).
    qint64 m_lastDataUs = -1;
    qint64 m_heldAtLastDataUs = 0;
    qint64 m_heldTotalUs = 0;
    qint64 m_heldSinceUs = -1;
    bool m_kavroHolds = false;
    bool m_hostHolds = false;
};
