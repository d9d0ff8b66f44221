#pragma once

#include "check/CheckTimeline.h"

#include <QList>
#include <QString>

// One test of the host check: its verdict, the figure it measured and why it passed or failed in
// plain words (a failure names the likely cause), with what passed the wire meanwhile.
struct CheckResult {
    enum class Verdict { Pass, Fail, Skip };

    int number = 0;
    QString name; // "READ", "READ with holds", ...
    Verdict verdict = Verdict::Skip;
    QString figure; // "312 lines, 9 104 bytes, 1.9 kB/s"
    QString why;
    qint64 durationMs = 0;
    CheckTimeline timeline;

    // "pass", "FAIL", "skip"
    static QString verdictText(Verdict verdict);
};
