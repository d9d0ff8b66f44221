#include "cli/ShopRunner.h"

#include "cli/CliExitCode.h"
#include "cli/ShopMachine.h"
#include "cli/TransferReport.h"
#include "config/AppIdentity.h"
#include "device/port/CommPort.h"
#include "device/naming/PortNames.h"
#include "engine/ControlEngine.h"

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

int ShopRunner::run() {
    QElapsedTimer clock;
    clock.start();
    const ShopDisplay::Mode mode = m_quiet                       ? ShopDisplay::Mode::Quiet
                                   : m_environment.outIsTerminal ? ShopDisplay::Mode::Terminal
                                                                 : ShopDisplay::Mode::Log;
    ShopDisplay display(m_environment.writeOut, mode);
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
        connect(machine, &ShopMachine::eventOccurred, &display, &ShopDisplay::showEvent);
        connect(machine, &ShopMachine::finished, this, &ShopRunner::onMachineFinished);
        m_machines.append(machine);
        shown.append(machine);
    }
    display.setMachines(shown);

    m_running = true;
    for (ShopMachine* machine : std::as_const(m_machines)) {
        if (!machine->openPort()) {
            error(QStringLiteral("[%1] %2").arg(machine->name(), machine->engine().portLabel()));
            display.showEvent(machine->name(), machine->engine().portLabel());
        }
    }
    if (m_interruptedEarly) {
        stop(QStringLiteral("interrupted"));
    } else {
        int running = 0;
        for (ShopMachine* machine : std::as_const(m_machines)) {
            machine->start();
            running += machine->isFinished() ? 0 : 1;
        }
        // From here on every control is in READ (or about to punch): a host that cannot wait
        // for a DC1 (one that connects to a tcp-listen: port later) may send.
        display.showNote(QStringLiteral("shop started: %1 of %2 machines running")
                             .arg(running)
                             .arg(m_machines.size()));
        emit started();
        if (m_durationMs)
            m_durationTimer.start(static_cast<int>(std::min<qint64>(*m_durationMs, INT_MAX)));
        display.start();
        onMachineFinished(); // a shop whose ports all failed is over at once
        // Punches run one after the other from here, never inside another machine's handler:
        // a punch returns only when it has ended, and whatever it ran inside would wait that
        // long. The other machines run inside the punch's waits.
        while (m_end.isEmpty()) {
            const auto next = std::find_if(m_machines.cbegin(), m_machines.cend(),
                                           [](const ShopMachine* m) { return m->wantsPunch(); });
            if (next != m_machines.cend())
                (*next)->punch();
            else
                m_loop.exec();
        }
    }
    m_durationTimer.stop();
    drain();
    m_running = false;
    display.finish();
    const int code = exitCode();
    writeReport(code, clock.elapsed());
    return code;
}

void ShopRunner::interrupt() {
    if (m_draining) {
        m_abortDrain = true;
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

// RESET on every control (each tells its host to stop), then the event loop ends once every
// operation running inside it has returned.
void ShopRunner::stop(const QString& end) {
    if (!m_end.isEmpty())
        return;
    m_end = end;
    m_durationTimer.stop();
    for (ShopMachine* machine : std::as_const(m_machines))
        machine->stop();
    m_loop.quit();
}

// Waits while any control's last bytes are still queued, as long as their time on the line at
// the slowest port's rate (plus an allowance) lasts.
void ShopRunner::drain() {
    qint64 limitMs = kDrainAllowanceMs;
    for (ShopMachine* machine : std::as_const(m_machines)) {
        const int baud = std::max(machine->engine().comm().Baudrate(), 1);
        limitMs = std::max(limitMs, kDrainAllowanceMs +
                                        qint64(CommPort::kWriteSizeBytes) * 10 * 1000 / baud);
    }
    const auto queued = [this] {
        return std::any_of(m_machines.cbegin(), m_machines.cend(), [](ShopMachine* m) {
            const CommPort& comm = m->engine().comm();
            return comm.Active() && comm.WriteBufFree() < CommPort::kWriteSizeBytes;
        });
    };
    QElapsedTimer waited;
    waited.start();
    m_draining = true;
    while (queued() && !m_abortDrain && waited.elapsed() < limitMs) {
        QEventLoop pause;
        QTimer::singleShot(kDrainPollMs, &pause, &QEventLoop::quit);
        pause.exec();
    }
    m_draining = false;
}

int ShopRunner::exitCode() const {
    int code = CliExitCode::Done;
    for (const ShopMachine* machine : m_machines) {
        const int own = machine->exitCode();
        if (own == CliExitCode::Port)
            return CliExitCode::Port;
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
        machines.append(machine->reportJson(runMs));
        failed += machine->failed() ? 1 : 0;
    }
    report.setSection(QStringLiteral("machines"), machines);
    report.setSection(QStringLiteral("failed"), failed);
    report.setEnd(m_end, exitCode);
    QString reason;
    if (!report.write(m_reportFile, &reason))
        error(QStringLiteral("cannot write %1: %2").arg(m_reportFile, reason));
}
