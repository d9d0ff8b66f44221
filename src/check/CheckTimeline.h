#pragma once

#include "wire/WireHold.h"

#include <QList>
#include <QString>
#include <QtGlobal>

class WireRing;
struct WireStats;

// What passed the wire during one test of the host check, as its chart draws it: the bytes
// each way over time (in slices), the signals Kavro and the host gave, and the holds with what
// came after each. Times are microseconds from the test's start.
struct CheckTimeline {
    struct Slice {
        qint64 atUs = 0;
        qint64 received = 0; // bytes from the host
        qint64 sent = 0;     // bytes to the host (signals aside)
    };
    struct Mark {
        qint64 atUs = 0;
        QString text; // "DC1", "DC3", "RTS off", "RESET", "end"
        bool fromHost = false;
    };
    struct Hold {
        qint64 atUs = 0;
        qint64 endUs = 0;
        qint64 characters = 0;
        bool fromHost = false;
        bool overLimit = false;
        QString verdict; // "paused", "never paused", ...
    };

    static constexpr int kSlices = 200;

    qint64 durationUs = 0;
    QList<Slice> slices;
    QList<Mark> marks;
    QList<Hold> holds;

    bool isEmpty() const { return durationUs <= 0; }

    // The events [fromSeq, toSeq) of the ring, from startUs to endUs, and the holds of stats that
    // began then.
    static CheckTimeline fromRing(const WireRing& ring, qint64 fromSeq, qint64 toSeq,
                                  qint64 startUs, qint64 endUs);
    // Adds the holds of a transfer's measurements that began between startUs and endUs.
    void addHolds(const WireStats& stats, qint64 startUs, qint64 endUs);
};
