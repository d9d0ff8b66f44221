#pragma once

#include <QString>
#include <QtGlobal>

// An alarm a control family raised: its number (empty where the family shows none), its text,
// and the line of the program it happened at (1-based; 0 when no line was involved).
struct ControlAlarm {
    QString number;
    QString text;
    qint64 line = 0;

    // As the status line and the wire monitor show it: "ALARM 001 TH PARITY ALARM", or the text.
    QString shown() const {
        return number.isEmpty() ? text : QStringLiteral("ALARM %1 %2").arg(number, text);
    }
    bool operator==(const ControlAlarm&) const = default;
};
