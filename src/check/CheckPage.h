#pragma once

#include "check/CheckRun.h"

#include <QByteArray>
#include <QString>

// The host check as one self-contained HTML page (no script, no font, no picture fetched from
// anywhere): the verdicts and figures in a table, and per test a timeline chart drawn as inline
// SVG from the wire recording: bytes from the host above the axis and to the host below it, the
// holds as bands (red where more came than the tolerance), and the signals as marks.
namespace CheckPage {

QByteArray html(const CheckRun& run, const QString& title);
// One test's chart, an <svg> element.
QString chart(const CheckTimeline& timeline, int width = 900, int height = 170);

} // namespace CheckPage
