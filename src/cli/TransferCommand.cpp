#include "cli/TransferCommand.h"

#include "cli/CliText.h"
#include "cli/ProgressLine.h"
#include "cli/TransferReport.h"
#include "config/AppIdentity.h"
#include "device/naming/PortNames.h"
#include "engine/ControlEngine.h"
#include "runner/ExitCode.h"
#include "runner/TransferRunner.h"
#include "text/LocalFile.h"
#include "text/OutputPath.h"
#include "wire/WireLogWriter.h"

#include <QLocale>

TransferCommand::TransferCommand(const CliEnvironment& environment, const CliOptions& options,
                                 QObject* parent)
    : Command(environment, options, parent) {}

TransferCommand::~TransferCommand() {
    m_runner.reset();
    finishTrace();
}

void TransferCommand::start() {
    QString problem;
    m_setup = ResolveControlSetup(options(), environment().userFilesPath, &problem);
    if (!m_setup) {
        finishWith(usageError(problem));
        return;
    }
    for (const QString& settingsWarning : m_setup->warnings)
        warning(settingsWarning);
    const QString settingsFile = m_setup->settingsFile;
    m_engine = std::make_unique<ControlEngine>(environment().makeDevice(), [settingsFile](int n) {
        return DevicePathForPort(n, ConfiguredPorts(settingsFile));
    });
    ControlEngine& engine = *m_engine;
    if (!prepare(engine, &problem)) {
        finishWith(usageError(problem));
        return;
    }
    if (!options().reportFile.isEmpty()) {
        const OutputPath report = OutputPath::examine(options().reportFile);
        if (report.isRefused()) {
            finishWith(usageError(QStringLiteral("--report: ") + report.problem()));
            return;
        }
    }
    // The trace is written as the events happen, from the port's opening on.
    if (!options().traceFile.isEmpty()) {
        QString reason;
        if (!LocalFile::open(m_traceFile, options().traceFile,
                             QIODevice::WriteOnly | QIODevice::Truncate, &reason)) {
            finishWith(usageError(
                QStringLiteral("--trace: cannot write %1: %2").arg(options().traceFile, reason)));
            return;
        }
    }

    // READ starts the drip feed by its switch; for PUNCH the switch is flipped once the port is
    // open, as on the panel.
    const ControlSettings settings = m_setup->settings;
    ControlSettings atStart = settings;
    if (action() == RunAction::Punch)
        atStart.dripFeed = false;
    engine.loadSettings(atStart);
    engine.finishStartup();
    if (m_traceFile.isOpen()) {
        m_trace = std::make_unique<WireLogWriter>(m_traceFile,
                                                  WireLogWriter::formatFor(options().traceFile));
        m_trace->writeHeader(QStringLiteral("Kavro wire log of kavro-cli %1")
                                 .arg(CliCommandName(options().command)));
        WireRecorder& recorder = engine.recorder();
        connect(
            &recorder, &WireRecorder::eventRecorded, this,
            [&recorder, writer = m_trace.get()](qint64 seq) { writer->add(recorder.ring(), seq); });
    }

    if (options().idleTimeoutMs)
        engine.comm().SetIdleTimeoutMs(*options().idleTimeoutMs);
    // A network endpoint without its host: said once per address, the address really used.
    connect(&engine, &ControlEngine::waitingForHost, this, [this](const QString& address) {
        if (options().quiet || address == m_toldWaiting)
            return;
        m_toldWaiting = address;
        if (m_progress && m_progress->isEnabled())
            environment().writeErr(ProgressLine::eraseBytes());
        printLine(QStringLiteral("%1: waiting for a host on %2")
                      .arg(CliCommandName(options().command), address));
    });
    if (m_setup->port.path.isEmpty())
        engine.switchPort(m_setup->port.number);
    else
        engine.switchPortToDevice(m_setup->port.path, m_setup->port.number);
    if (!engine.comm().Active()) {
        finishTrace();
        error(engine.portLabel());
        writeReport(nullptr, QStringLiteral("port not opened"), ExitCode::Port, engine.portLabel());
        finishWith(ExitCode::Port);
        return;
    }
    if (settings.dripFeed != atStart.dripFeed)
        engine.setSettings(settings);
    if (m_interrupted) {
        finishTrace();
        writeReport(nullptr, QStringLiteral("interrupted"), ExitCode::NotAsAsked, QString());
        finishWith(ExitCode::NotAsAsked);
        return;
    }

    m_runner = std::make_unique<TransferRunner>(engine, action());
    m_runner->setTimeoutMs(options().timeoutMs);
    m_runner->setCycleLimit(options().cycles);
    m_runner->setDurationMs(options().durationMs);
    configureRunner(*m_runner);
    connect(m_runner.get(), &TransferRunner::started, this, &Command::started);
    connect(m_runner.get(), &TransferRunner::finished, this, &TransferCommand::onRunFinished);
    m_progress = std::make_unique<ProgressLine>(environment().writeErr,
                                                environment().errIsTerminal && !options().quiet);
    m_progress->start([this] {
        ControlEngine& e = *m_engine;
        if (e.isWaitingForHost())
            return QStringLiteral("%1 %2: waiting for a host, %3")
                .arg(CliCommandName(options().command), portText(e),
                     CliText::elapsed(m_runner->runElapsedMs()));
        return progressText(e, *m_runner);
    });
    m_runner->start();
}

void TransferCommand::configureRunner(TransferRunner&) {}

void TransferCommand::interrupt() {
    if (m_runner)
        m_runner->interrupt();
    else
        m_interrupted = true;
}

void TransferCommand::onRunFinished() {
    m_progress->finish();
    finishTrace();
    ControlEngine& engine = *m_engine;
    const RunOutcome& outcome = m_runner->outcome();
    int exitCode = outcome.exitCode;
    QString message;
    if (outcome.portLost)
        message = outcome.lostMessage;
    else if (outcome.hostFailed)
        message = outcome.hostMessage;
    if (!message.isEmpty())
        error(message);
    else if (exitCode == ExitCode::TimedOut)
        error(timeoutMessage());
    else if (engine.lastAlarm())
        error(engine.lastAlarm()->line > 0 ? QStringLiteral("%1 (line %2)")
                                                 .arg(engine.lastAlarm()->shown())
                                                 .arg(engine.lastAlarm()->line)
                                           : engine.lastAlarm()->shown());
    const QString failure = failOnVerdict(outcome);
    if (!failure.isEmpty()) {
        if (exitCode == ExitCode::Done)
            exitCode = ExitCode::NotAsAsked;
        const QString text = QStringLiteral("failed on %1 (--fail-on)").arg(failure);
        error(text);
        message = message.isEmpty() ? text : message + QStringLiteral("; ") + text;
    }
    afterRun(engine, outcome, &exitCode, &message);
    writeReport(&outcome, outcome.end, exitCode, message);
    if (!options().quiet)
        printLine(summaryText(engine, outcome));
    finishWith(exitCode);
}

QString TransferCommand::failOnVerdict(const RunOutcome& outcome) const {
    qint64 overruns = 0;
    qint64 parityErrors = 0;
    if (action() == RunAction::Soak) {
        for (const SoakCycle& cycle : outcome.cycles) {
            overruns += cycle.wire.overrunsOverLimit;
            parityErrors += qMax<qint64>(0, cycle.wire.parityErrors);
        }
    } else {
        WireRecorder& recorder = m_engine->recorder();
        recorder.settle();
        overruns = recorder.stats().overrunsOverLimit;
        parityErrors = qMax<qint64>(0, recorder.stats().parityErrors);
    }
    return options().failOn.verdict(overruns, parityErrors);
}

void TransferCommand::finishTrace() {
    if (!m_trace)
        return;
    m_engine->recorder().settle();
    m_engine->recorder().disconnect(this);
    m_trace->finish(m_engine->recorder().ring());
    m_trace.reset();
    m_traceFile.close();
    if (m_traceFile.error() != QFileDevice::NoError)
        error(QStringLiteral("cannot write %1: %2")
                  .arg(options().traceFile, m_traceFile.errorString()));
}

QString TransferCommand::timeoutMessage() const {
    const QString seconds =
        QLocale::c().toString(static_cast<double>(*options().timeoutMs) / 1000.0);
    if (action() == RunAction::Punch)
        return QStringLiteral("timed out: the punch did not end within %1 s").arg(seconds);
    return QStringLiteral("timed out: no byte for %1 s").arg(seconds);
}

void TransferCommand::addToReport(TransferReport&, ControlEngine&, const RunOutcome*) const {}

QString TransferCommand::portText(const ControlEngine& engine) {
    return CliText::port(engine.portName(), engine.endpointAddress());
}

QString TransferCommand::hostText(const ControlEngine& engine, const RunOutcome& outcome) {
    QString text;
    if (outcome.counters.bytesLost > 0)
        text += QStringLiteral("; %1 lost")
                    .arg(CliText::plural(outcome.counters.bytesLost, "byte", "bytes"));
    if (!engine.peerRequest().isEmpty())
        text += QStringLiteral("; ") + engine.peerRequest();
    return text;
}

void TransferCommand::writeReport(const RunOutcome* outcome, const QString& end, int exitCode,
                                  const QString& message) {
    if (options().reportFile.isEmpty())
        return;
    ControlEngine& engine = *m_engine;
    TransferReport report(QStringLiteral("kavro-cli"), LoadAppIdentity().ProgramVersion,
                          CliCommandName(options().command));
    report.setSettings(engine.settings());
    report.setPort(engine.portName(), engine.comm().resolvedPath());
    report.setEndpoint(engine.endpointAddress(), engine.peerRequest());
    if (outcome) {
        const qint64 moved = action() == RunAction::Punch ? outcome->counters.bytesSent
                                                          : outcome->counters.bytesReceived;
        // One duration: the transfer's own, first data byte to last (a soak's is the whole run
        // of its cycles; its rate is over the cycles' own times).
        const qint64 durationUs =
            action() == RunAction::Soak ? outcome->runMs * 1000 : outcome->transferUs;
        report.setTransfer(outcome->counters, durationUs, moved, outcome->transferUs);
        if (action() == RunAction::Soak) {
            report.setCycles(outcome->cycles);
        } else {
            WireRecorder& recorder = engine.recorder();
            recorder.settle();
            report.setSection(QStringLiteral("wire"),
                              TransferReport::wireJson(recorder.stats(),
                                                       recorder.measurements().pauseGapUs(),
                                                       recorder.now()));
        }
    } else {
        report.setTransfer(TransferCounters{}, 0, 0, 0);
    }
    addToReport(report, engine, outcome);
    if (const std::optional<ControlAlarm>& alarm = engine.lastAlarm())
        report.setSection(QStringLiteral("alarm"), TransferReport::alarmJson(*alarm));
    report.setEnd(end, exitCode);
    if (!message.isEmpty())
        report.setMessage(message);
    QString reason;
    if (!report.write(options().reportFile, &reason))
        error(QStringLiteral("cannot write %1: %2").arg(options().reportFile, reason));
}
