#pragma once

#include "wire/WireStats.h"

#include <QString>
#include <QStringList>

// One soak cycle: a READ from its start until the program ended (or the run stopped it).
struct SoakCycle {
    int number = 0;        // from 1
    bool complete = false; // the program ended as the settings ask
    QString end;           // why it ended: "end character", "second %", "reset", ...
    qint64 bytesReceived = 0;
    qint64 linesReceived = 0;
    qint64 bytesLost = 0; // written bytes that never reached a network endpoint's host
    qint64 elapsedMs = 0;
    QStringList mismatches;  // the error list at its end: "<index>:<line>"
    WireStats wire;          // the wire's measurements of the cycle
    qint64 pauseGapUs = 0;   // the silence that counted as a pause in them
    qint64 measuredAtUs = 0; // when they were taken (the recorder's clock)
};
