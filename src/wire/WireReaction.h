#pragma once

#include <QtGlobal>

// The host's reaction to Kavro letting it send (DC1, RTS on): the time until its first character
// arrived. Characters that had already reached the machine when the signal went out do not count.
// Measured only where the host had really stopped: the hold the signal ends was Paused or Late,
// or, where it ends no hold (READ's DC1, the Xon key after a hold that has ended), nothing had
// come from the host for the pause gap. A host that sent on through the hold has nothing to react
// to: its next character would only be the next of its own rhythm.
struct WireReaction {
    enum class Source : quint8 { Dc1, RtsOn };

    Source source = Source::Dc1;
    qint64 seq = -1;
    qint64 atUs = 0;
    qint64 reactionUs = -1; // -1 while none came (and when the next hold came first)
    bool open = true;
};
