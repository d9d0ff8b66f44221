#pragma once

#include "cli/CliEnvironment.h"
#include "cli/ShopConfig.h"
#include "cli/ShopDisplay.h"

#include "device/port/LineTicker.h"
#include "runner/OutputDrain.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>
#include <optional>

class ShopMachine;

// kavro-cli shop: every machine of a shop file in one process and one thread, every machine
// acting at once. Opens each machine's port (one device each, made as kavro-cli makes its
// device), starts every action, shows the table or the event log, and on Ctrl-C / SIGTERM,
// after --duration, or once every machine has finished by itself, presses RESET on each control,
// waits until each has ended and what they sent has left the ports, writes the report and
// finishes with the exit code: 0 when no machine failed, 3 when a port did not open or was
// lost, 1 when a machine failed otherwise. Everything happens from the event loop.
class ShopRunner : public QObject {
    Q_OBJECT
public:
    ShopRunner(const CliEnvironment& environment, ShopConfig config, QString settingsFile,
               QObject* parent = nullptr);
    ~ShopRunner() override;

    void setDurationMs(std::optional<qint64> ms) { m_durationMs = ms; }
    void setReportFile(const QString& path) { m_reportFile = path; }
    void setQuiet(bool quiet) { m_quiet = quiet; }
    // The seed of every machine's wait A..B times (none: a new one each run).
    void setSeed(std::optional<quint64> seed) { m_seed = seed; }

    // How long the ports may open in one pass of the event loop (one port at least).
    static constexpr qint64 kOpeningSliceMs = 10;

    // Starts the shop: the ports open, kOpeningSliceMs at a time, then every machine starts
    // (started()); finished() follows.
    void start();
    bool isFinished() const { return m_finished; }
    int exitCode() const { return m_exitCode; }

    const QList<ShopMachine*>& machines() const { return m_machines; }

signals:
    // Every machine whose port opened has started its action.
    void started();
    void finished(int exitCode);

public slots:
    // SIGINT or SIGTERM: RESET on every control; a second one while the last bytes leave the
    // ports stops waiting for them.
    void interrupt();

private:
    void openNextPorts();
    void stop(const QString& end);
    void onMachineFinished();
    void onMachineStopped();
    void onDrained();
    int machinesExitCode() const;
    void writeReport(int exitCode, qint64 runMs);
    void error(const QString& message);

    CliEnvironment m_environment;
    ShopConfig m_config;
    QString m_settingsFile;
    std::optional<qint64> m_durationMs;
    QString m_reportFile;
    bool m_quiet = false;
    std::optional<quint64> m_seed;

    QList<ShopMachine*> m_machines;   // children
    ShopDisplay* m_display = nullptr; // a child
    QTimer m_durationTimer;
    QElapsedTimer m_clock;
    OutputDrain m_drain;
    LineTicker m_lineTicker; // every machine's line-rate wake-ups
    qsizetype m_portsTried = 0;
    bool m_running = false; // every port has been tried
    bool m_interruptedEarly = false;
    bool m_draining = false;
    bool m_finished = false;
    int m_exitCode = 0;
    QString m_end; // empty until the shop stops
};
