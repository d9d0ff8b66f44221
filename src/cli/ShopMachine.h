#pragma once

#include "cli/ShopConfig.h"
#include "device/port/CommPort.h"
#include "engine/ControlAlarm.h"
#include "engine/TransferCounters.h"
#include "runner/DncExecution.h"
#include "runner/SoakCycle.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <random>

class ControlEngine;
class SerialDevice;
class TransferRunner;
struct WireStats;

// One machine of a shop: a control of its own on its own port, worked step by step as its
// section's script asks (ShopStep), with the same runners kavro-cli uses. A read step runs READ
// and writes the program, once it has ended, to <folder>/<machine>-<n>.nc (replaced in one
// step, never through a symbolic link; a program that cannot be written goes to a fallback
// file, see SaveReceivedProgram); a punch step runs PUNCH; a soak step ticks the line check and runs READ with the
// control's repeat cycle until the shop stops; a dnc step runs READ in DNC mode (DncExecution)
// and keeps only its figures. wait, unplug and power-off run on a timer of the machine's own.
// After the last step the machine has finished. Every machine acts at once: nothing here waits.
// A network endpoint's host that leaves a transfer, or bytes that never reach it, fail the
// machine with exit code Port (a reader goes on with the next host).
class ShopMachine : public QObject {
    Q_OBJECT
public:
    ShopMachine(ShopMachineConfig config, std::unique_ptr<SerialDevice> device,
                PortPathResolver resolver, QObject* parent = nullptr);
    ~ShopMachine() override;

    const ShopMachineConfig& config() const { return m_config; }
    const QString& name() const { return m_config.name; }
    ControlEngine& engine() { return *m_engine; }
    const ControlEngine& engine() const { return *m_engine; }

    // The times of wait A..B steps come from a generator seeded with seed and the machine's
    // name: the same seed gives every machine the same times again.
    void setSeed(quint64 seed);

    // Opens the port with the machine's settings; false (and failed()) when it does not open.
    bool openPort();
    // Starts the script at its first step.
    void start();
    // RESET when the port is open, as Ctrl-C does to kavro-cli; the machine does nothing more.
    // stopped() follows once what runs has ended.
    void stop();

    // The control switched off for ms: RTS and DTR off and the port closed (a running transfer
    // ends, "port closed"), then the port opens again with the settings as at start-up and an
    // empty program memory. The step that ran is over; the script goes on with the next one.
    // Nothing happens before start(), after stop() or without a port.
    void powerOff(qint64 ms);
    // The cable pulled out for ms: the port closes (a network port drops its connection) and
    // opens again as it was; the step that ran is over and the script goes on with the next.
    void unplug(qint64 ms);
    // The step running now as the script writes it ("dnc 50 4096"; "power-off 3" for a call of
    // powerOff(3000)); empty when idle: before start, after the last step, once stopped or taken
    // over (takeOver).
    QString currentStep() const;

    // Nothing more will happen by itself: the last step ended, or the port failed.
    bool isFinished() const;
    // No runner is running: after stop(), the machine has ended.
    bool isIdle() const;
    // Whether the machine did not do all it was asked: a port that did not open or was lost,
    // a program that could not be written or stopped unfinished, a mismatch, a punch that did
    // not complete. exitCode() says which, as kavro-cli's exit codes do.
    bool failed() const { return exitCode() != 0; }
    int exitCode() const;

    // What the table shows.
    QString portName() const;
    QString stateText() const;
    int programCount() const { return static_cast<int>(m_programs.size()); }
    qint64 lines() const;
    double bytesPerSecond() const;
    int mismatches() const;
    qint64 overruns() const;
    // The dnc steps' figures summed (longest and peak: the largest), the running one included.
    DncFigures dncFigures() const;

    // The machine's part of the shop's report.
    QJsonObject reportJson() const;

    // --- the operator's hand (the HTTP API's keys) ---
    // From now on the operator works the keys: the script stops where it is (a wait ends, a step
    // running ends with RESET; true when one did) and runs no further step. Transfers the
    // operator starts count in counters() as the script's own do. A machine taken over finishes
    // only when its port fails: the shop runs on until it is stopped.
    bool takeOver();
    bool isOperated() const { return m_operated; }
    // takeOver(), then key (a key of the panel, e.g. READ) once the step's run has ended; at once
    // when none runs. A key still waiting when the port fails or the shop stops is dropped.
    void operate(std::function<void()> key);
    // What every transfer so far moved, the running one included.
    TransferCounters counters() const { return liveCounters(); }
    // The port is away for a while (powerOff, unplug).
    bool isPortAway() const { return m_outage != Outage::None; }

signals:
    // Something the log shows on a line of its own: a program received, a punch finished, a
    // mismatch, the port lost.
    void eventOccurred(const QString& machine, const QString& text);
    // isFinished() has become true.
    void finished();
    // isIdle() has become true after stop().
    void stopped();

private:
    enum class Outage { None, Unplugged, PoweredOff };

    void runStep();
    void nextStep();
    void startRunner(const ShopStep& step);
    void onRunFinished();
    void onStepTimer();
    void beginOutage(Outage outage, qint64 ms, const QString& text);
    void endOutage();
    void goOnAfterOutage();
    void scriptDone();
    void onCycleEnded(const SoakCycle& cycle);
    void onMismatch(const QString& entry);
    void portFailed();
    void saveProgram();
    // FailOn: the transfer's overruns over the limit or parity errors fail the machine.
    void checkFailOn(const WireStats& wire);
    void addDncFigures(const DncFigures& figures);
    qint64 drawMs(const ShopStep& step);
    const ShopStep* step() const;
    TransferCounters liveCounters() const;
    QString endText() const;
    void say(const QString& text);
    void onTransferStarted();
    void onTransferEnded();
    QString operatedStateText() const;

    struct Program {
        int number = 0;
        QString file;         // empty: it could not be written
        QString fallbackFile; // where it went instead
        qint64 lines = 0;
        qint64 bytes = 0;
        qint64 elapsedUs = 0;
    };

    ShopMachineConfig m_config;
    std::unique_ptr<ControlEngine> m_engine;
    std::unique_ptr<TransferRunner> m_runner; // the current step's run
    QTimer m_stepTimer;                       // wait, unplug, power-off
    std::mt19937_64 m_random;
    int m_stepIndex = 0;
    int m_repeatsDone = 0;
    Outage m_outage = Outage::None;
    QString m_outageText;           // "unplug 2" while an outage runs
    bool m_advanceAfterRun = false; // an outage ended while the run it cut was finishing
    bool m_stopping = false;
    bool m_started = false;
    bool m_scriptDone = false;
    bool m_punchFailed = false;
    bool m_portFailed = false; // did not open, or lost
    QString m_portMessage;
    QString m_problem;     // why the machine failed otherwise (empty: it did not)
    QString m_hostFailure; // the last time a network host failed a transfer (exit code Port)
    QString m_lastEnd;
    QString m_lastPunchFile;
    qint64 m_lastPunchLines = 0;
    TransferCounters m_totals; // runs that ended
    qint64 m_transferUs = 0;   // the transfers' own times (RunOutcome::transferUs)
    qint64 m_overrunsEnded = 0;
    qint64 m_unfinishedLines = 0; // read: lines of the program RESET cut short at the end
    QList<Program> m_programs;
    QList<SoakCycle> m_cycles;
    DncFigures m_dnc;      // the dnc steps that ended
    int m_dncPrograms = 0; // dnc programs executed to their end
    bool m_hasDnc = false;
    std::optional<ControlAlarm> m_lastAlarm; // the last alarm of the control's family
    bool m_operated = false;         // takeOver(): the keys are the operator's
    bool m_operatedTransfer = false; // the transfer running was started by the operator
    std::function<void()> m_pendingKey; // operate(): pressed once the step's run has ended
};
