#include "cli/ShopMachine.h"

#include "cli/CliText.h"
#include "cli/TransferReport.h"
#include "engine/ControlEngine.h"
#include "engine/TransferSummary.h"
#include "runner/ExitCode.h"
#include "runner/ProgramSave.h"
#include "runner/TransferRunner.h"
#include "text/FileNameCodec.h"

#include <QDir>
#include <QJsonArray>
#include <QLocale>
#include <QTimer>
#include <sys/stat.h>

namespace {

QString Number(qint64 n) {
    return QLocale::c().toString(n);
}

RunAction ActionOf(ShopAction action) {
    switch (action) {
    case ShopAction::Read:
        return RunAction::Read;
    case ShopAction::Punch:
        return RunAction::Punch;
    case ShopAction::Soak:
        return RunAction::Soak;
    }
    return RunAction::Read;
}

} // namespace

ShopMachine::ShopMachine(ShopMachineConfig config, std::unique_ptr<SerialDevice> device,
                         PortPathResolver resolver, QObject* parent)
    : QObject(parent), m_config(std::move(config)),
      m_engine(std::make_unique<ControlEngine>(std::move(device), std::move(resolver))) {
    if (m_config.action == ShopAction::Soak) {
        m_config.settings.checkLines = true;
        m_engine->setReferenceText(m_config.lines);
    }
    // READ starts the drip feed by its switch; for PUNCH the switch is flipped once the port is
    // open, as on the panel (and as kavro-cli punch does).
    ControlSettings atStart = m_config.settings;
    if (m_config.action == ShopAction::Punch)
        atStart.dripFeed = false;
    m_engine->loadSettings(atStart);
    m_engine->finishStartup();
    if (m_config.action == ShopAction::Punch)
        m_engine->loadProgram(m_config.lines);
    connect(m_engine.get(), &ControlEngine::errorAdded, this, &ShopMachine::onMismatch);
}

ShopMachine::~ShopMachine() {
    m_runner.reset();
}

bool ShopMachine::openPort() {
    if (m_config.idleTimeoutMs > 0)
        m_engine->comm().SetIdleTimeoutMs(m_config.idleTimeoutMs);
    if (m_config.port.path.isEmpty())
        m_engine->switchPort(m_config.port.number);
    else
        m_engine->switchPortToDevice(m_config.port.path, m_config.port.number);
    if (!m_engine->comm().Active()) {
        m_portFailed = true;
        m_portMessage = m_engine->portLabel();
        return false;
    }
    if (m_engine->settings().dripFeed != m_config.settings.dripFeed)
        m_engine->setSettings(m_config.settings);
    return true;
}

void ShopMachine::start() {
    if (m_portFailed || m_stopping || m_started)
        return;
    m_started = true;
    runNext();
}

void ShopMachine::runNext() {
    if (m_stopping || m_portFailed)
        return;
    m_runner = std::make_unique<TransferRunner>(*m_engine, ActionOf(m_config.action));
    connect(m_runner.get(), &TransferRunner::finished, this, &ShopMachine::onRunFinished);
    connect(m_runner.get(), &TransferRunner::cycleEnded, this, &ShopMachine::onCycleEnded);
    m_runner->start();
}

void ShopMachine::stop() {
    if (m_stopping)
        return;
    m_stopping = true;
    if (m_config.action == ShopAction::Punch && m_started && !m_punchDone && !m_portFailed &&
        !m_runner)
        m_problem = QStringLiteral("stopped before the punch began");
    // RESET, as Ctrl-C does to kavro-cli: through the running run, or at once (after a loss there
    // is no port to tell).
    if (m_runner && m_runner->isRunning())
        m_runner->stop();
    else if (!m_portFailed && m_engine->comm().Active())
        m_engine->reset();
    if (isIdle())
        QTimer::singleShot(0, this, &ShopMachine::stopped);
}

bool ShopMachine::isFinished() const {
    return m_portFailed || m_punchDone;
}

bool ShopMachine::isIdle() const {
    return !m_runner || m_runner->isDone();
}

void ShopMachine::onRunFinished() {
    const RunOutcome outcome = m_runner->outcome();
    const TransferCounters& c = outcome.counters;
    m_totals += c;
    m_transferUs += outcome.transferUs;
    m_overrunsEnded += m_engine->recorder().stats().overrunsOverLimit;
    m_lastEnd = outcome.end;
    if (outcome.hostFailed) {
        // The host left, or bytes never reached it: the machine failed as on a lost port, and a
        // reader waits for the next host.
        m_hostFailure = outcome.hostMessage;
        say(m_hostFailure);
    }
    if (m_config.action != ShopAction::Soak)
        checkFailOn(m_engine->recorder().stats());
    if (outcome.portLost) {
        if (m_config.action == ShopAction::Read && c.bytesReceived > 0)
            m_unfinishedLines = c.linesReceived;
        portFailed();
    } else {
        switch (m_config.action) {
        case ShopAction::Read:
            if (outcome.exitCode == ExitCode::Done) {
                saveProgram();
            } else if (outcome.hostFailed) {
                m_unfinishedLines = c.linesReceived;
            } else if (c.bytesReceived > 0) {
                m_unfinishedLines = c.linesReceived;
                m_problem = QStringLiteral("program %1 ended by %2 after %3 lines")
                                .arg(m_programs.size() + 1)
                                .arg(outcome.end, Number(c.linesReceived));
                say(m_problem);
            }
            if (!m_stopping)
                QTimer::singleShot(0, this, &ShopMachine::runNext);
            break;
        case ShopAction::Punch: {
            m_punchDone = true;
            const qint64 total = m_engine->programMemory().lineCount();
            if (outcome.exitCode == ExitCode::Done) {
                say(QStringLiteral("punch finished: %1 %2, %3 %4")
                        .arg(Number(c.linesSent), CountNoun(c.linesSent, "line", "lines"),
                             Number(c.bytesSent), CountNoun(c.bytesSent, "byte", "bytes")));
            } else if (!outcome.hostFailed) {
                m_problem = QStringLiteral("punch ended by %1 after %2 of %3 lines")
                                .arg(outcome.end, Number(c.linesSent), Number(total));
                say(m_problem);
            }
            emit finished();
            break;
        }
        case ShopAction::Soak:
            break;
        }
    }
    if (m_stopping)
        emit stopped();
}

void ShopMachine::portFailed() {
    if (m_portFailed)
        return;
    m_portFailed = true;
    m_portMessage = m_engine->portLabel();
    say(QStringLiteral("port lost: %1").arg(m_portMessage));
    emit finished();
}

void ShopMachine::checkFailOn(const WireStats& wire) {
    const QString failure =
        m_config.failOn.verdict(wire.overrunsOverLimit, qMax<qint64>(0, wire.parityErrors));
    if (failure.isEmpty())
        return;
    m_problem = QStringLiteral("failed on %1 (FailOn)").arg(failure);
    say(m_problem);
}

void ShopMachine::onCycleEnded(const SoakCycle& cycle) {
    m_cycles.append(cycle);
    checkFailOn(cycle.wire);
    if (cycle.complete)
        say(QStringLiteral("cycle %1 received: %2 lines, %3 mismatches")
                .arg(cycle.number)
                .arg(Number(cycle.linesReceived), Number(cycle.mismatches.size())));
}

void ShopMachine::say(const QString& text) {
    emit eventOccurred(m_config.name, text);
}

int ShopMachine::exitCode() const {
    if (m_portFailed || !m_hostFailure.isEmpty())
        return ExitCode::Port;
    if (!m_problem.isEmpty() || mismatches() > 0)
        return ExitCode::NotAsAsked;
    return ExitCode::Done;
}

void ShopMachine::saveProgram() {
    const RunOutcome& outcome = m_runner->outcome();
    Program program;
    program.number = static_cast<int>(m_programs.size()) + 1;
    program.lines = outcome.counters.linesReceived;
    program.bytes = outcome.counters.bytesReceived;
    program.elapsedUs = outcome.transferUs;
    const QString path =
        QDir(m_config.folder)
            .filePath(QStringLiteral("%1-%2.nc").arg(m_config.name).arg(program.number));
    // A name the shop makes itself is never followed where a link leads: a link there is
    // refused, and one put there while the file is written is replaced, not followed.
    struct stat info {};
    const bool isLink =
        ::lstat(FileNameCodec::encode(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
    const OutputPath destination =
        isLink ? OutputPath::refused(path, QStringLiteral("%1 is a symbolic link, which is not "
                                                          "followed")
                                               .arg(path))
               : OutputPath::examine(path);
    const ReceivedProgramSource source{m_engine->programMemory(), program.lines,
                                       m_engine->unfinishedLine(), LineEnd::CrLf};
    const ProgramSave save =
        SaveReceivedProgram(destination, source, path, {}, AtomicFileWriter::Links::Replace);
    if (save.written) {
        program.file = path;
        say(QStringLiteral("program %1 received: %2 lines, %3 bytes, written to %4")
                .arg(program.number)
                .arg(Number(program.lines), Number(program.bytes), path));
    } else {
        // The program is lost unless the user sees why and where it went: never a success.
        m_problem = QStringLiteral("program %1 could not be written to %2: %3")
                        .arg(program.number)
                        .arg(path, save.problem);
        if (!save.fallbackFile.isEmpty()) {
            program.fallbackFile = save.fallbackFile;
            m_problem += QStringLiteral("; it was written to %1 instead").arg(save.fallbackFile);
        } else {
            m_problem += QStringLiteral("; nor to a fallback file: %1").arg(save.fallbackProblem);
        }
        say(m_problem);
    }
    m_programs.append(program);
}

void ShopMachine::onMismatch(const QString& entry) {
    say(QStringLiteral("mismatch in cycle %1: %2").arg(m_cycles.size() + 1).arg(entry));
}

TransferCounters ShopMachine::liveCounters() const {
    TransferCounters sum = m_totals;
    if (m_runner && m_runner->isRunning() && m_engine->activeTransfer())
        sum += m_engine->counters();
    return sum;
}

QString ShopMachine::portName() const {
    const QString name = m_engine->portName();
    return CliText::port(name.isEmpty() ? m_config.portText : name, m_engine->endpointAddress());
}

QString ShopMachine::stateText() const {
    if (m_portFailed)
        return m_started ? QStringLiteral("port lost") : QStringLiteral("no port");
    if (m_config.action == ShopAction::Punch) {
        if (m_punchDone)
            return m_lastEnd == QLatin1String(EndReasonName(EndReason::Completed))
                       ? QStringLiteral("punched")
                       : QStringLiteral("stopped");
        if (m_stopping)
            return QStringLiteral("stopped");
        if (m_engine->isWaitingForHost())
            return QStringLiteral("waiting for a host");
        if (m_engine->isPunchRunning())
            return m_engine->hostHoldsPunch() ? QStringLiteral("held") : QStringLiteral("punching");
        return QStringLiteral("waiting to punch");
    }
    if (m_stopping)
        return QStringLiteral("stopped");
    if (m_engine->isWaitingForHost())
        return QStringLiteral("waiting for a host");
    if (m_engine->activeTransfer())
        return m_engine->counters().bytesReceived > 0 ? QStringLiteral("receiving")
                                                      : QStringLiteral("waiting");
    if (m_engine->isRepeatTimerActive())
        return QStringLiteral("next cycle");
    return QStringLiteral("idle");
}

qint64 ShopMachine::lines() const {
    const TransferCounters c = liveCounters();
    return m_config.action == ShopAction::Punch ? c.linesSent : c.linesReceived;
}

// The rate of the transfer running (or the last one), over its own time.
double ShopMachine::bytesPerSecond() const {
    if (m_portFailed)
        return 0;
    return m_engine->recorder().stats().bytesPerSecond();
}

int ShopMachine::mismatches() const {
    if (m_config.action != ShopAction::Soak)
        return 0;
    int n = 0;
    for (const SoakCycle& cycle : m_cycles)
        n += static_cast<int>(cycle.mismatches.size());
    if (m_engine->activeTransfer())
        n += static_cast<int>(m_engine->errors().size());
    return n;
}

qint64 ShopMachine::overruns() const {
    qint64 n = m_overrunsEnded;
    if (m_engine->activeTransfer())
        n += m_engine->recorder().stats().overrunsOverLimit;
    return n;
}

QJsonObject ShopMachine::reportJson() const {
    TransferReport report(QString(), QString(), ShopActionName(m_config.action));
    report.setSettings(m_engine->settings());
    const QString name = m_engine->portName();
    report.setPort(name.isEmpty() ? m_config.portText : name,
                   m_engine->comm().resolvedPath().isEmpty() ? m_config.devicePath
                                                             : m_engine->comm().resolvedPath());
    report.setEndpoint(m_engine->endpointAddress(), m_engine->peerRequest());
    const TransferCounters c = liveCounters();
    const qint64 moved = m_config.action == ShopAction::Punch ? c.bytesSent : c.bytesReceived;
    const qint64 transferUs =
        m_transferUs + (m_engine->activeTransfer() ? m_engine->recorder().stats().transferUs() : 0);
    // One duration, the transfers' own (first data byte to last of each), never the shop's whole
    // run: the rate is over the time the machine's transfers moved data.
    report.setTransfer(c, transferUs, moved, transferUs);
    switch (m_config.action) {
    case ShopAction::Read: {
        QJsonArray programs;
        for (const Program& p : m_programs) {
            QJsonObject o;
            o.insert(QStringLiteral("program"), p.number);
            o.insert(QStringLiteral("file"), p.file.isEmpty() ? QJsonValue() : QJsonValue(p.file));
            o.insert(QStringLiteral("fallbackFile"),
                     p.fallbackFile.isEmpty() ? QJsonValue() : QJsonValue(p.fallbackFile));
            o.insert(QStringLiteral("lines"), p.lines);
            o.insert(QStringLiteral("bytes"), p.bytes);
            o.insert(QStringLiteral("seconds"), static_cast<double>(p.elapsedUs) / 1e6);
            programs.append(o);
        }
        report.setSection(QStringLiteral("folder"), m_config.folder);
        report.setSection(QStringLiteral("programs"), programs);
        report.setSection(QStringLiteral("unfinishedLines"), m_unfinishedLines);
        break;
    }
    case ShopAction::Punch:
        report.setSection(QStringLiteral("file"), m_config.programFile);
        report.setSection(QStringLiteral("programLines"), qint64(m_config.lines.size()));
        break;
    case ShopAction::Soak:
        report.setSection(QStringLiteral("reference"), m_config.programFile);
        report.setCycles(m_cycles);
        break;
    }
    if (m_config.action != ShopAction::Soak) {
        // The measurements of the last transfer, overruns counted over all of them.
        const WireRecorder& recorder = m_engine->recorder();
        report.setSection(QStringLiteral("wire"),
                          TransferReport::wireJson(recorder.stats(),
                                                   recorder.measurements().pauseGapUs(),
                                                   recorder.now()));
    }
    report.setSection(QStringLiteral("overruns"), overruns());
    report.setEnd(endText(), exitCode());
    const QString message = m_portFailed               ? m_portMessage
                            : !m_hostFailure.isEmpty() ? m_hostFailure
                                                       : m_problem;
    if (!message.isEmpty())
        report.setMessage(message);
    QJsonObject json = report.json();
    json.remove(QStringLiteral("program"));
    json.remove(QStringLiteral("version"));
    json.remove(QStringLiteral("command"));
    json.insert(QStringLiteral("machine"), m_config.name);
    json.insert(QStringLiteral("action"), ShopActionName(m_config.action));
    return json;
}

QString ShopMachine::endText() const {
    if (m_portFailed)
        return m_started ? QString::fromLatin1(EndReasonName(EndReason::PortLost))
                         : QStringLiteral("port not opened");
    if (m_config.action == ShopAction::Punch && m_punchDone && !m_lastEnd.isEmpty())
        return m_lastEnd;
    return m_stopping ? QStringLiteral("stopped") : QStringLiteral("running");
}
