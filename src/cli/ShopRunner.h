#pragma once

#include "cli/CliEnvironment.h"
#include "cli/ShopConfig.h"
#include "cli/ShopDisplay.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QTimer>
#include <optional>

class ShopMachine;

// kavro-cli shop: every machine of a shop file in one process and one thread. Opens each
// machine's port (one device each, made as kavro-cli makes its device), starts every action,
// shows the table or the event log, and on Ctrl-C / SIGTERM, after --duration, or once every
// machine has finished by itself, presses RESET on each control, waits for what they sent to
// leave the ports, writes the report and returns the exit code: 0 when no machine failed,
// 3 when a port did not open or was lost, 1 when a machine failed otherwise.
class ShopRunner : public QObject {
    Q_OBJECT
public:
    // How long the bytes the controls sent last may take to leave their ports, beyond their
    // time on the line.
    static constexpr int kDrainAllowanceMs = 2000;
    static constexpr int kDrainPollMs = 5;

    ShopRunner(const CliEnvironment& environment, ShopConfig config, QString settingsFile,
               QObject* parent = nullptr);
    ~ShopRunner() override;

    void setDurationMs(std::optional<qint64> ms) { m_durationMs = ms; }
    void setReportFile(const QString& path) { m_reportFile = path; }
    void setQuiet(bool quiet) { m_quiet = quiet; }

    int run();

    const QList<ShopMachine*>& machines() const { return m_machines; }

signals:
    // Every machine whose port opened has started its action.
    void started();

public slots:
    // SIGINT or SIGTERM: RESET on every control; a second one while the last bytes leave the
    // ports stops waiting for them.
    void interrupt();

private:
    void stop(const QString& end);
    void onMachineFinished();
    void drain();
    int exitCode() const;
    void writeReport(int exitCode, qint64 runMs);
    void error(const QString& message);

    CliEnvironment m_environment;
    ShopConfig m_config;
    QString m_settingsFile;
    std::optional<qint64> m_durationMs;
    QString m_reportFile;
    bool m_quiet = false;

    QList<ShopMachine*> m_machines; // children
    QEventLoop m_loop;
    QTimer m_durationTimer;
    bool m_running = false;
    bool m_interruptedEarly = false;
    bool m_draining = false;
    bool m_abortDrain = false;
    QString m_end; // empty until the shop stops
};
