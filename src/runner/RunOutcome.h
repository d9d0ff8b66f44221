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
    QString lostMessage;           // the port label at the loss: "COM7 lost: Input/output error"
    TransferCounters counters;     // read, punch: the transfer's; soak: the sums over all cycles
    qint64 runMs = 0;              // the whole run, from start() to the end of the drain
    qint64 transferMs = 0;         // the time transfers ran (soak: the cycles without the pauses)
    QList<SoakCycle> cycles;       // soak only
    std::optional<DncFigures> dnc; // dnc only
};
