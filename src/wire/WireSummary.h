#pragma once

#include "wire/WireHold.h"
#include "wire/WireStats.h"

#include <QString>
#include <QStringList>

// The measurements of the handshake as the Wire Monitor's summary shows them, one text line each,
// in a fixed-width font: how many holds the host paused at, stopped late at, sent on through or
// that were too short to tell; the overrun against the tolerance; the reactions; the host's holds
// of the punch; the most recent holds with their verdicts; and what the words mean.
namespace WireSummary {

// A hold's verdict: "counting", "paused at 2.000 ms", "stopped late at 512.000 ms",
// "never paused", "too short to tell".
QString holdEnd(const WireHold& hold);
// "  +1000.000  DC3: 14 after, never paused (over)": the signal's time since baseUs.
QString holdLine(const WireHold& hold, qint64 baseUs);
// The holds, overrun, pause, RTS off, reaction and host's hold lines.
QStringList measurementLines(const WireStats& stats);
// The last `shown` holds under a heading; nothing when there are none.
QStringList recentHoldLines(const WireStats& stats, int shown);
// What paused, late and never paused mean, with the pause gap in force.
QStringList definitionLines(qint64 pauseGapUs);

} // namespace WireSummary
