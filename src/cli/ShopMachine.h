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
class SerialDevice;
class TransferRunner;
struct WireStats;

// One machine of a shop: a control of its own on its own port, worked as its section asks, with
// the same runners kavro-cli uses. read runs READ after READ, writing each received program to
// <folder>/<machine>-<n>.nc (replaced in one step, never through a symbolic link; a program
// that cannot be written goes to a fallback file, see SaveReceivedProgram); punch runs PUNCH once;
// soak ticks the line check and runs READ with the control's repeat cycle. Every machine acts at
// once: nothing here waits. A network endpoint's host that leaves a transfer, or bytes that never
// reach it, fail the machine with exit code Port (a reader goes on with the next host).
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
    // FailOn: the transfer's overruns over the limit or parity errors fail the machine.
    void checkFailOn(const WireStats& wire);
    TransferCounters liveCounters() const;
    QString endText() const;
    void say(const QString& text);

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
    std::unique_ptr<TransferRunner> m_runner; // the action's current run
    bool m_stopping = false;
    bool m_started = false;
    bool m_punchDone = false;
    bool m_portFailed = false; // did not open, or lost
    QString m_portMessage;
    QString m_problem;     // why the machine failed otherwise (empty: it did not)
    QString m_hostFailure; // the last time a network host failed a transfer (exit code Port)
    QString m_lastEnd;
    TransferCounters m_totals; // runs that ended
    qint64 m_transferUs = 0;   // the transfers' own times (RunOutcome::transferUs)
    qint64 m_overrunsEnded = 0;
    qint64 m_unfinishedLines = 0; // read: lines of the program RESET cut short at the end
    QList<Program> m_programs;
    QList<SoakCycle> m_cycles;
};
