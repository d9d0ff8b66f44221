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
// signal of the same kind or the next transfer comes, or after kHoldSettleUs without a byte. The
// sending side had paused if by then nothing came for the pause gap (the longer of 20 ms and 10
// character times at the line's rate), or nothing came at all: the characters counted are what
// it sent before it paused (the overrun), and pauseUs is the time from the signal to the last of
// them (0 when none came). A sender that was still sending when the hold ended did not pause: the
// count is what came until then. (A host that stops for a moment between lines and goes on has
// not paused: only the silence that lasts until the hold's end counts.)
struct WireHold {
    enum class Source : quint8 {
        Dc3,       // Kavro sent DC3 (block hold, drip feed, RESET, the Xoff key)
        RtsOff,    // Kavro dropped RTS (CTS/RTS handshake)
        HostDc3,   // the host sent DC3 while Kavro punched (Xon/Xoff)
        HostCtsOff // the host dropped Kavro's CTS while Kavro punched (CTS/RTS)
    };
    enum class End : quint8 {
        Open,      // still being measured
        Paused,    // the sending side had paused when the hold ended
        NotPaused, // it was still sending when the hold ended
    };

    Source source = Source::Dc3;
    End end = End::Open;
    qint64 seq = -1;        // the signal's event
    qint64 atUs = 0;        // when the signal went out (or arrived)
    qint64 characters = 0;  // that came after it
    qint64 pauseUs = -1;    // from the signal to the last character counted; -1 unless Paused
    qint64 endUs = -1;      // when the hold ended
    bool overLimit = false; // Kavro's holds: more characters than the tolerance

    bool isKavros() const { return source == Source::Dc3 || source == Source::RtsOff; }
};
