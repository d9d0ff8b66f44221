#pragma once

#include "cli/CliOptions.h"
#include "cli/TransferReport.h"
#include "engine/TransferCounters.h"
#include "engine/TransferEnd.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <optional>

class ControlEngine;

// Why a run stopped before the control ended the transfer by itself.
enum class RunStop {
    None,
    Interrupted,     // SIGINT or SIGTERM: RESET
    TimedOut,        // --timeout: RESET
    DurationReached, // soak --duration: RESET
    CyclesDone,      // soak --cycles: the last cycle's end already ran RESET
};

// How a command ended.
struct RunOutcome {
    int exitCode = 0;
    QString end;               // "end character", "completed", "timed out", "port lost", ...
    bool portLost = false;
    QString lostMessage;       // the port label at the loss: "COM7 lost: Input/output error"
    TransferCounters counters; // read, punch: the transfer's; soak: the sums over all cycles
    qint64 durationMs = 0;     // read, punch: the transfer; soak: the whole run
    qint64 transferMs = 0;     // the time transfers ran (soak: the cycles without the pauses)
    QList<SoakCycle> cycles;   // soak only
};

// Runs one command on a control whose port is open, the way the operator would work its keys:
// read presses READ and waits until the program ends; punch presses PUNCH; soak ticks the line
// check and presses READ, and the control's repeat cycle runs DELETE and READ after every
// received program. A time-out, a soak's end and interrupt() press RESET. run() returns once
// the transfer ended and what the control sent has left the port.
class CommandRunner : public QObject {
    Q_OBJECT
public:
    // How long the bytes the control sent last may take to leave the port, beyond their time
    // on the line at the port's rate.
    static constexpr int kDrainAllowanceMs = 2000;
    static constexpr int kDrainPollMs = 5;
    // The longest time a QTimer takes at once; longer times re-arm it.
    static constexpr qint64 kLongestTimerMs = 3600000;

    CommandRunner(ControlEngine& engine, CliCommand command, QObject* parent = nullptr);

    // read, soak: no byte for this long (from READ) ends with RESET; punch: the whole punch.
    void setTimeoutMs(std::optional<qint64> ms) { m_timeoutMs = ms; }
    void setCycleLimit(std::optional<int> cycles) { m_cycleLimit = cycles; }
    void setDurationMs(std::optional<qint64> ms) { m_durationMs = ms; }

    RunOutcome run();

    // What the progress line shows while run() runs.
    int cyclesCompleted() const { return m_cyclesCompleted; }
    int mismatchCount() const;
    qint64 runElapsedMs() const { return m_runClock.isValid() ? m_runClock.elapsed() : 0; }

signals:
    // The command has pressed READ (its first one) or is about to press PUNCH: a host that
    // waits for no signal may send from now on.
    void started();

public slots:
    // SIGINT/SIGTERM: RESET, and the run ends; a second one while the last bytes leave the port
    // stops waiting for them.
    void interrupt();

private:
    void onTransferStarted(TransferKind kind);
    void onTransferEnded(TransferKind kind, EndReason reason);
    void onPortLost();
    void onActivity();
    void onDeadline();
    void stop(RunStop cause);
    void finish();
    void armDeadline();
    void drain();
    void recordCycle(EndReason reason);
    QString endText() const;
    int exitCode() const;
    static QString stopText(RunStop cause);

    ControlEngine& m_engine;
    const CliCommand m_command;
    std::optional<qint64> m_timeoutMs;
    std::optional<int> m_cycleLimit;
    std::optional<qint64> m_durationMs;

    QEventLoop m_loop;
    // One timer for the nearer of the two limits: the idle (or punch) time-out and the duration.
    QTimer m_deadlineTimer;
    QElapsedTimer m_runClock;
    QElapsedTimer m_sinceActivity;
    bool m_idleWatch = false; // a READ is running and --timeout is given

    bool m_finished = false;
    bool m_draining = false;
    bool m_abortDrain = false;
    RunStop m_stop = RunStop::None;
    bool m_portLost = false;
    QString m_lostMessage;
    std::optional<EndReason> m_lastReason;
    TransferCounters m_totals;
    qint64 m_transferMs = 0;
    int m_cyclesCompleted = 0;
    QList<SoakCycle> m_cycles;
};
