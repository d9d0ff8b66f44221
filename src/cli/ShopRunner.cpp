#include "cli/ShopRunner.h"

#include "cli/ShopMachine.h"
#include "cli/TransferReport.h"
#include "config/AppIdentity.h"
#include "device/naming/PortNames.h"
#include "device/port/CommPort.h"
#include "engine/ControlEngine.h"
#include "runner/ExitCode.h"

#include <QJsonArray>
#include <algorithm>
#include <climits>

ShopRunner::ShopRunner(const CliEnvironment& environment, ShopConfig config, QString settingsFile,
                       QObject* parent)
    : QObject(parent), m_environment(environment), m_config(std::move(config)),
      m_settingsFile(std::move(settingsFile)) {
    m_durationTimer.setSingleShot(true);
    connect(&m_durationTimer, &QTimer::timeout, this,
            [this] { stop(QStringLiteral("duration reached")); });
}

ShopRunner::~ShopRunner() = default;

void ShopRunner::error(const QString& message) {
    m_environment.writeErr(QStringLiteral("kavro-cli: %1\n").arg(message).toLocal8Bit());
}

void ShopRunner::start() {
    m_clock.start();
    const ShopDisplay::Mode mode = m_quiet                       ? ShopDisplay::Mode::Quiet
                                   : m_environment.outIsTerminal ? ShopDisplay::Mode::Terminal
                                                                 : ShopDisplay::Mode::Log;
    m_display = new ShopDisplay(m_environment.writeOut, mode, this);
    QList<const ShopMachine*> shown;
    const QString settingsFile = m_settingsFile;
    for (const ShopMachineConfig& machineConfig : std::as_const(m_config.machines)) {
        // One device per control, made as kavro-cli makes its one.
        auto* machine = new ShopMachine(
            machineConfig, m_environment.makeDevice(),
            [settingsFile](int portNumber) {
                return DevicePathForPort(portNumber, ConfiguredPorts(settingsFile));
            },
            this);
        if (m_seed)
            machine->setSeed(*m_seed);
        machine->engine().comm().SetLineTicker(&m_lineTicker);
        connect(machine, &ShopMachine::eventOccurred, m_display, &ShopDisplay::showEvent);
        connect(machine, &ShopMachine::finished, this, &ShopRunner::onMachineFinished);
        connect(machine, &ShopMachine::stopped, this, &ShopRunner::onMachineStopped);
        m_machines.append(machine);
        shown.append(machine);
    }
    m_display->setMachines(shown);
    connect(&m_drain, &OutputDrain::drained, this, &ShopRunner::onDrained);

    openNextPorts();
}

// The ports open in slices of kOpeningSliceMs, each slice in a pass of the event loop of its own:
// opening and locking a thousand ports takes seconds, and the HTTP API and the signals are served
// meanwhile. Once every port has been tried, every machine starts at once.
void ShopRunner::openNextPorts() {
    QElapsedTimer slice;
    slice.start();
    while (m_portsTried < m_machines.size() && slice.elapsed() < kOpeningSliceMs) {
        ShopMachine* machine = m_machines.at(m_portsTried++);
        if (!machine->openPort()) {
            error(QStringLiteral("[%1] %2").arg(machine->name(), machine->engine().portLabel()));
            m_display->showEvent(machine->name(), machine->engine().portLabel());
        }
    }
    if (m_portsTried < m_machines.size()) {
        QTimer::singleShot(0, this, &ShopRunner::openNextPorts);
        return;
    }
    m_running = true;
    if (m_interruptedEarly) {
        stop(QStringLiteral("interrupted"));
        return;
    }
    int running = 0;
    for (ShopMachine* machine : std::as_const(m_machines)) {
        machine->start();
        running += machine->isFinished() ? 0 : 1;
    }
    // From here on every control is in READ (or punching): a host that cannot wait for a DC1
    // (one that connects to a tcp-listen: port later) may send.
    m_display->showNote(QStringLiteral("shop started: %1 of %2 machines running")
                            .arg(running)
                            .arg(m_machines.size()));
    emit started();
    if (m_durationMs)
        m_durationTimer.start(static_cast<int>(std::min<qint64>(*m_durationMs, INT_MAX)));
    m_display->start();
    onMachineFinished(); // a shop whose ports all failed is over at once
}

void ShopRunner::interrupt() {
    if (m_draining) {
        m_drain.cut();
        return;
    }
    if (!m_running) {
        m_interruptedEarly = true;
        return;
    }
    stop(QStringLiteral("interrupted"));
}

void ShopRunner::onMachineFinished() {
    if (!m_end.isEmpty())
        return;
    const bool allFinished = std::all_of(m_machines.cbegin(), m_machines.cend(),
                                         [](const ShopMachine* m) { return m->isFinished(); });
    if (allFinished)
        stop(QStringLiteral("every machine finished"));
}

// RESET on every control (each tells its host to stop); once each has ended, what they sent
// last leaves the ports.
void ShopRunner::stop(const QString& end) {
    if (!m_end.isEmpty())
        return;
    m_end = end;
    m_durationTimer.stop();
    for (ShopMachine* machine : std::as_const(m_machines))
        machine->stop();
    onMachineStopped();
}

void ShopRunner::onMachineStopped() {
    if (m_end.isEmpty() || m_draining || m_finished)
        return;
    const bool allIdle = std::all_of(m_machines.cbegin(), m_machines.cend(),
                                     [](const ShopMachine* m) { return m->isIdle(); });
    if (!allIdle)
        return;
    m_draining = true;
    QList<const CommPort*> ports;
    for (ShopMachine* machine : std::as_const(m_machines))
        ports.append(&machine->engine().comm());
    m_drain.start(ports);
}

void ShopRunner::onDrained() {
    m_draining = false;
    m_running = false;
    if (m_display)
        m_display->finish();
    m_exitCode = machinesExitCode();
    writeReport(m_exitCode, m_clock.elapsed());
    m_finished = true;
    emit finished(m_exitCode);
}

int ShopRunner::machinesExitCode() const {
    int code = ExitCode::Done;
    for (const ShopMachine* machine : m_machines) {
        const int own = machine->exitCode();
        if (own == ExitCode::Port)
            return ExitCode::Port;
        code = std::max(code, own);
    }
    return code;
}

void ShopRunner::writeReport(int exitCode, qint64 runMs) {
    if (m_reportFile.isEmpty())
        return;
    TransferReport report(QStringLiteral("kavro-cli"), LoadAppIdentity().ProgramVersion,
                          QStringLiteral("shop"));
    report.setSection(QStringLiteral("config"), m_config.path);
    report.setSection(QStringLiteral("durationSeconds"), static_cast<double>(runMs) / 1000.0);
    QJsonArray machines;
    int failed = 0;
    for (ShopMachine* machine : std::as_const(m_machines)) {
        machine->engine().recorder().settle();
        machines.append(machine->reportJson());
        failed += machine->failed() ? 1 : 0;
    }
    report.setSection(QStringLiteral("machines"), machines);
    report.setSection(QStringLiteral("failed"), failed);
    report.setEnd(m_end, exitCode);
    QString reason;
    if (!report.write(m_reportFile, &reason))
        error(QStringLiteral("cannot write %1: %2").arg(m_reportFile, reason));
}
