#pragma once

#include "cli/ShopConfig.h"
#include "cli/TransferReport.h"
#include "device/port/CommPort.h"
#include "engine/TransferCounters.h"
#include "engine/TransferEnd.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class ControlEngine;
class SerialDevice;

// One machine of a shop: a control of its own on its own port, worked as its section asks.
// read presses READ, writes each received program to <folder>/<machine>-<n>.nc (replaced in
// one step) and presses READ again; punch presses PUNCH once; soak ticks the line check and
// presses READ, and the control's repeat cycle does the rest. Nothing here waits but the punch,
// which returns only once it has ended (the other machines run inside its waits): the shop
// calls punch() from the top of its loop, one machine at a time.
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
    // Starts the action: READ at once; a punch machine waits for punch().
    void start();
    // Whether the machine waits for punch().
    bool wantsPunch() const;
    // PUNCH; returns when the punch has ended.
    void punch();
    // RESET when the port is open, as Ctrl-C does to kavro-cli; the machine does nothing more.
    void stop();

    // Nothing more will happen by itself: the punch ended, or the port failed.
    bool isFinished() const;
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
    QJsonObject reportJson(qint64 runMs) const;

signals:
    // Something the log shows on a line of its own: a program received, a punch finished, a
    // mismatch, the port lost.
    void eventOccurred(const QString& machine, const QString& text);
    // isFinished() has become true.
    void finished();

private:
    void onTransferStarted(TransferKind kind);
    void onTransferEnded(TransferKind kind, EndReason reason);
    void onPortLost(const QString& message);
    void onMismatch(const QString& entry);
    void saveProgram();
    void readAgain();
    TransferCounters liveCounters() const;
    QString endText() const;
    void say(const QString& text);

    struct Program {
        int number = 0;
        QString file; // empty: it could not be written
        qint64 lines = 0;
        qint64 bytes = 0;
        qint64 elapsedMs = 0;
    };

    ShopMachineConfig m_config;
    std::unique_ptr<ControlEngine> m_engine;
    bool m_stopping = false;
    bool m_started = false;
    bool m_punchRunning = false;
    bool m_punchDone = false;
    bool m_portFailed = false; // did not open, or lost
    QString m_portMessage;
    QString m_problem; // why the machine failed otherwise (empty: it did not)
    std::optional<EndReason> m_lastEnd;
    TransferCounters m_totals; // transfers that ended
    qint64 m_transferMs = 0;
    qint64 m_overrunsEnded = 0;
    qint64 m_unfinishedLines = 0; // read: lines of the program RESET cut short at the end
    QList<Program> m_programs;
    QList<SoakCycle> m_cycles;
};
