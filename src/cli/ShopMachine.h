#pragma once

#include "cli/ShopConfig.h"
#include "device/port/CommPort.h"
#include "engine/TransferCounters.h"
#include "runner/SoakCycle.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class ControlEngine;
class QTimer;
class SerialDevice;
class TransferRunner;

// One machine of a shop: a control of its own on its own port, worked as its section asks, with
// the same runners kavro-cli uses. read runs READ after READ, writing each received program to
// <folder>/<machine>-<n>.nc (replaced in one step); punch runs PUNCH once; soak ticks the line
// check and runs READ with the control's repeat cycle. Every machine acts at once: nothing here
// waits.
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

    // Opens the port with the machine's settings; false (and failed()) when it does not open.
    bool openPort();
    // Starts the action.
    void start();
    // RESET when the port is open, as Ctrl-C does to kavro-cli; the machine does nothing more.
    // stopped() follows once what runs has ended.
    void stop();

    // Nothing more will happen by itself: the punch ended, or the port failed.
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

    // The machine's part of the shop's report.
    QJsonObject reportJson() const;

    // --- the operator's hand (the HTTP API's keys) ---
    // From now on the operator works the keys: the machine's own action starts no further run,
    // and a run that is running ends (with RESET; true when one did). Transfers the operator
    // starts count in counters() as the action's own do.
    bool takeOver();
    bool isOperated() const { return m_operated; }
    // What every transfer so far moved, the running one included.
    TransferCounters counters() const { return liveCounters(); }
    // The port is away for a while (powerOff, unplug).
    bool isPortAway() const { return m_away != Away::None; }

    // --- steps a script runs (powerOff, unplug, currentStep) ---
    // RTS and DTR off and the port closed for ms; then the port opens as at start-up.
    void powerOff(qint64 ms);
    // The port goes away for ms (a network port drops its host); then it opens as at start-up.
    void unplug(qint64 ms);
    // The step running now ("read", "punch", "soak", "power-off", "unplug"); empty when idle.
    QString currentStep() const;

signals:
    // Something the log shows on a line of its own: a program received, a punch finished, a
    // mismatch, the port lost.
    void eventOccurred(const QString& machine, const QString& text);
    // isFinished() has become true.
    void finished();
    // isIdle() has become true after stop().
    void stopped();

private:
    void runNext();
    void onRunFinished();
    void onCycleEnded(const SoakCycle& cycle);
    void onMismatch(const QString& entry);
    void portFailed();
    void saveProgram();
    TransferCounters liveCounters() const;
    QString endText() const;
    void say(const QString& text);
    void onTransferStarted();
    void onTransferEnded();
    void takePortAway(qint64 ms);
    void bringPortBack();
    QString operatedStateText() const;

    struct Program {
        int number = 0;
        QString file; // empty: it could not be written
        qint64 lines = 0;
        qint64 bytes = 0;
        qint64 elapsedMs = 0;
    };

    ShopMachineConfig m_config;
    std::unique_ptr<ControlEngine> m_engine;
    std::unique_ptr<TransferRunner> m_runner; // the action's current run
    bool m_stopping = false;
    bool m_started = false;
    bool m_punchDone = false;
    bool m_portFailed = false; // did not open, or lost
    QString m_portMessage;
    QString m_problem; // why the machine failed otherwise (empty: it did not)
    QString m_lastEnd;
    TransferCounters m_totals; // runs that ended
    qint64 m_transferMs = 0;
    qint64 m_overrunsEnded = 0;
    qint64 m_unfinishedLines = 0; // read: lines of the program RESET cut short at the end
    QList<Program> m_programs;
    QList<SoakCycle> m_cycles;

    enum class Away { None, PoweredOff, Unplugged };
    bool m_operated = false;         // takeOver(): the keys are the operator's
    bool m_operatedTransfer = false; // the transfer running was started by the operator
    Away m_away = Away::None;
    QTimer* m_awayTimer = nullptr; // a child
};
