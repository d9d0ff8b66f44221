#pragma once

#include "check/CheckResult.h"

#include <QList>
#include <QString>

// The verdicts of one run of the host check, in the order of the tests, and the line it ran on.
struct CheckRun {
    QString port;    // "COM7" or the device path
    QString setup;   // "9600 7E2 Xon/Xoff ASCII, line rate emulated"
    QString program; // "built-in (300 lines)" or the file
    QList<CheckResult> results;

    bool passed() const;
    int count(CheckResult::Verdict verdict) const;
};
