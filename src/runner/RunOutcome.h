#pragma once

#include "engine/TransferCounters.h"
#include "runner/DncExecution.h"
#include "runner/SoakCycle.h"

#include <QList>
#include <QString>
#include <optional>

// How a run ended: the value a TransferRunner hands over when it has finished.
struct RunOutcome {
    int exitCode = 0; // ExitCode: Done, NotAsAsked, Port, TimedOut
    QString end;      // "end character", "completed", "timed out", "port lost", ...
    bool portLost = false;
    QString lostMessage; // the port label at the loss: "COM7 lost: Input/output error"
    // A network endpoint's host failed the run: it left a transfer before its end, or written
    // bytes never reached it (counters.bytesLost). hostMessage says which, with the address.
    bool hostFailed = false;
    QString hostMessage;
    TransferCounters counters; // read, punch: the transfer's; soak: the sums over all cycles
    qint64 runMs = 0;          // the whole run, from start() to the end of the drain
    qint64 transferMs = 0;     // the time transfers ran (soak: the cycles without the pauses)
    // The transfer's own time, first data byte to last (WireStats::transferUs); soak: the sum
    // over its cycles. The rate of every report and summary is over this time.
    qint64 transferUs = 0;
    QList<SoakCycle> cycles; // soak only
    std::optional<DncFigures> dnc; // dnc only
};
