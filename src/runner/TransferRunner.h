#pragma once

#include "engine/TransferCounters.h"
#include "engine/TransferEnd.h"
#include "runner/DncExecution.h"
#include "runner/OutputDrain.h"
#include "runner/RunAction.h"
#include "runner/RunOutcome.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

class ControlEngine;

// Runs one action on a control whose port is open, as the operator would work its keys (see
// RunAction), from the event loop: start() presses the key and returns; finished() follows once
// the transfer has ended and what the control sent has left the port (OutputDrain). A time-out,
// a soak's limits, interrupt() and stop() press RESET. On a network endpoint the run fails (exit
// code Port) when its host left a transfer before the end, or when written bytes never reached
// it (counted until the output has left); a soak presses READ again after a cycle its host cut
// off. A punch's time-out counts its wait for a host. kavro-cli runs one runner per command; a
// shop's machine runs one per step, every machine at once.
class TransferRunner : public QObject {
    Q_OBJECT
public:
    // The longest time a QTimer takes at once; longer times re-arm it.
    static constexpr qint64 kLongestTimerMs = 3600000;

    TransferRunner(ControlEngine& engine, RunAction action, QObject* parent = nullptr);
    ~TransferRunner() override;

    RunAction action() const { return m_action; }
    // read, soak: no byte for this long (from READ) ends with RESET; punch: the whole punch.
    void setTimeoutMs(std::optional<qint64> ms) { m_timeoutMs = ms; }
    // soak: the run ends after this many complete cycles, or after this long.
    void setCycleLimit(std::optional<int> cycles) { m_cycleLimit = cycles; }
    void setDurationMs(std::optional<qint64> ms) { m_durationMs = ms; }
    // dnc: the execution rate and the buffer.
    void setDncSettings(const DncSettings& settings) { m_dncSettings = settings; }
    // dnc: the execution, while the run runs (nullptr otherwise).
    const DncExecution* dncExecution() const { return m_dnc.get(); }

    // Presses the action's key; started() follows at once.
    void start();
    bool isRunning() const { return m_started && !m_done; }
    bool isDone() const { return m_done; }
    // Valid once finished() has come.
    const RunOutcome& outcome() const { return m_outcome; }

    // What a progress line shows while it runs.
    int cyclesCompleted() const { return m_cyclesCompleted; }
    int mismatchCount() const;
    qint64 runElapsedMs() const { return m_runClock.isValid() ? m_runClock.elapsed() : 0; }

signals:
    // The key was pressed (READ) or is about to be (PUNCH): a host that waits for no signal may
    // send from now on.
    void started();
    // A soak cycle ended (also one cut short); its record is the last of cycles so far.
    void cycleEnded(const SoakCycle& cycle);
    void finished();

public slots:
    // SIGINT/SIGTERM: RESET, and the run ends; a second one while the last bytes leave the port
    // stops waiting for them.
    void interrupt();
    // Its owner ends it (the end of a shop): RESET, and the run ends.
    void stop();

private:
    void onTransferStarted(TransferKind kind);
    void onTransferEnded(TransferKind kind, EndReason reason);
    void onPortLost();
    void onActivity();
    void onDeadline();
    void stopFor(RunStop cause);
    void finish();
    void onDrained();
    void onDncRanOut();
    void armDeadline();
    void recordCycle(EndReason reason);
    // Takes the control's word on its network host after a transfer (or the drain) ended.
    void noteHostFailure();
    QString endText() const;
    int exitCode() const;

    ControlEngine& m_engine;
    const RunAction m_action;
    std::optional<qint64> m_timeoutMs;
    std::optional<int> m_cycleLimit;
    std::optional<qint64> m_durationMs;

    // One timer for the nearer of the two limits: the idle (or punch) time-out and the duration.
    QTimer m_deadlineTimer;
    QElapsedTimer m_runClock;
    QElapsedTimer m_sinceActivity;
    OutputDrain m_drain;
    QList<QMetaObject::Connection> m_connections;
    bool m_idleWatch = false; // a READ is running and a time-out is set

    bool m_started = false;
    bool m_finishing = false; // the transfer is over; the drain runs
    bool m_done = false;
    RunStop m_stop = RunStop::None;
    bool m_portLost = false;
    QString m_lostMessage;
    bool m_hostFailed = false;
    QString m_hostMessage;
    qint64 m_lostCounted = 0; // the last transfer's lost bytes already in m_totals
    std::optional<EndReason> m_lastReason;
    TransferCounters m_totals;
    qint64 m_transferMs = 0;
    int m_cyclesCompleted = 0;
    QList<SoakCycle> m_cycles;
    DncSettings m_dncSettings;
    std::unique_ptr<DncExecution> m_dnc;
    bool m_dncRunningOut = false; // dnc: the program ended; the buffer's last blocks run
    RunOutcome m_outcome;
};
