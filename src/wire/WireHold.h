#pragma once

#include <QtGlobal>

// One time one side told the other to stop sending, and what the other side did about it.
//
// The characters counted are those that reached the stopped side after the signal, until the
// hold ended: for a hold of Kavro's (DC3, RTS off), bytes from the host that arrived after the
// signal went out, less those that had already reached the machine then (the system's input
// queue and the device's buffer hold them: they were sent before the signal); for a hold of the
// host's during PUNCH (its DC3, CTS off), bytes Kavro wrote after the signal arrived.
//
// A hold ends when the stopping side lets go (DC1, RTS on; the host's DC1 or CTS on), when a new
// signal of the same kind or the next transfer comes, or after kHoldSettleUs without a byte. Its
// verdict is made then, from what came after the signal:
// - Paused: the sending side stopped within the tolerance (at most overrunLimit characters) and
//   stayed silent until the hold ended: silent then for the pause gap (the longer of 20 ms and 10
//   character times at the line's rate) and for more than twice the longest gap it left between
//   the signal and its last character (so a host that merely pauses between lines, as it always
//   does, has not stopped). Nothing at all in a hold that lasted the pause gap is a pause too.
// - Late: it stopped and stayed silent so, but only after more than the tolerance.
// - NotPaused: it was still sending when the hold ended, or had started again (its last silence
//   is no longer than the gaps it left while it sent on): it kept sending after the signal,
//   whatever gaps it left.
// - TooShort: the hold ended sooner than the pause gap after the signal, with no more than the
//   tolerance come: too short to tell (a block hold whose DC1 follows its DC3 at once).
// pauseUs (Paused, Late) is the time from the signal to the last character counted (0 when none
// came).
struct WireHold {
    enum class Source : quint8 {
        Dc3,       // Kavro sent DC3 (block hold, drip feed, RESET, the Xoff key)
        RtsOff,    // Kavro dropped RTS (CTS/RTS handshake)
        HostDc3,   // the host sent DC3 while Kavro punched (Xon/Xoff)
        HostCtsOff // the host dropped Kavro's CTS while Kavro punched (CTS/RTS)
    };
    enum class End : quint8 {
        Open,      // still being measured
        Paused,    // it stopped within the tolerance and stayed silent until the end
        NotPaused, // it was still sending at the end, or had started again
        Late,      // it stopped and stayed silent, after more than the tolerance
        TooShort,  // the hold ended too soon to tell
    };

    Source source = Source::Dc3;
    End end = End::Open;
    qint64 seq = -1;        // the signal's event
    qint64 atUs = 0;        // when the signal went out (or arrived)
    qint64 characters = 0;  // that came after it
    qint64 pauseUs = -1;    // from the signal to the last character counted; -1 unless it stopped
                            // (Paused or Late)
    qint64 endUs = -1;      // when the hold ended
    bool overLimit = false; // Kavro's holds: more characters than the tolerance

    bool isKavros() const { return source == Source::Dc3 || source == Source::RtsOff; }
    // The sending side fell silent and stayed so until the hold ended (Paused or Late).
    bool stopped() const { return end == End::Paused || end == End::Late; }
};
