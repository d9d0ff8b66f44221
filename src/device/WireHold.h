#pragma once

#include <QtGlobal>

// One time one side told the other to stop sending, and what the other side did about it.
//
// The characters counted are those that reached the stopped side after the signal: for a hold
// of Kavro's (DC3, RTS off), bytes from the host that arrived after the signal went out, less
// those that had already reached the machine then (the system's input queue and the device's
// buffer hold them: they were sent before the signal); for a hold of the host's during PUNCH (its
// DC3, CTS off), bytes Kavro wrote after the signal arrived.
//
// The sending side has paused once no byte came for WireMeasurements::pauseGapUs (the longer of
// 20 ms and 10 character times at the line's rate). The hold then ends as Paused and pauseUs is
// the time from the signal to the last character counted (0 when none came). A hold that the
// stopping side released first (DC1, RTS on, the host's DC1 or CTS on), or that a new signal of
// the same kind replaced, ends without a pause seen: its count is what came until then.
struct WireHold {
    enum class Source : quint8 {
        Dc3,       // Kavro sent DC3 (block hold, drip feed, RESET, the Xoff key)
        RtsOff,    // Kavro dropped RTS (CTS/RTS handshake)
        HostDc3,   // the host sent DC3 while Kavro punched (Xon/Xoff)
        HostCtsOff // the host dropped Kavro's CTS while Kavro punched (CTS/RTS)
    };
    enum class End : quint8 {
        Open,     // still being measured
        Paused,   // the sending side paused
        Released, // the stopping side let it go on before a pause was seen
        Replaced, // a new signal of the same kind came before a pause was seen
    };

    Source source = Source::Dc3;
    End end = End::Open;
    qint64 seq = -1;        // the signal's event
    qint64 atUs = 0;        // when the signal went out (or arrived)
    qint64 characters = 0;  // that came after it
    qint64 pauseUs = -1;    // from the signal to the last character counted; -1 unless Paused
    bool overLimit = false; // Kavro's holds: more characters than the tolerance

    bool isKavros() const { return source == Source::Dc3 || source == Source::RtsOff; }
};
