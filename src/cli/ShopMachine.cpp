#include "cli/ShopMachine.h"

#include "cli/TransferReport.h"
#include "engine/ControlEngine.h"
#include "runner/ExitCode.h"
#include "runner/ReceivedProgram.h"
#include "runner/TransferRunner.h"
#include "text/AtomicFileWrite.h"

#include <QDir>
#include <QJsonArray>
#include <QLocale>
#include <QTimer>
#include <algorithm>
#include <climits>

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
    connect(m_engine.get(), &ControlEngine::transferStarted, this, &ShopMachine::onTransferStarted);
    connect(m_engine.get(), &ControlEngine::transferEnded, this, &ShopMachine::onTransferEnded);
    m_awayTimer = new QTimer(this);
    m_awayTimer->setSingleShot(true);
    connect(m_awayTimer, &QTimer::timeout, this, &ShopMachine::bringPortBack);
}

ShopMachine::~ShopMachine() {
    m_runner.reset();
}

bool ShopMachine::openPort() {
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
    if (m_stopping || m_portFailed || m_operated)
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
    m_transferMs += outcome.transferMs;
    m_overrunsEnded += m_engine->recorder().stats().overrunsOverLimit;
    m_lastEnd = outcome.end;
    if (outcome.portLost) {
        if (m_config.action == ShopAction::Read && c.bytesReceived > 0)
            m_unfinishedLines = c.linesReceived;
        portFailed();
    } else {
        switch (m_config.action) {
        case ShopAction::Read:
            if (outcome.exitCode == ExitCode::Done) {
                saveProgram();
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
                say(QStringLiteral("punch finished: %1 lines, %2 bytes")
                        .arg(Number(c.linesSent), Number(c.bytesSent)));
            } else {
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

void ShopMachine::onCycleEnded(const SoakCycle& cycle) {
    m_cycles.append(cycle);
    if (cycle.complete)
        say(QStringLiteral("cycle %1 received: %2 lines, %3 mismatches")
                .arg(cycle.number)
                .arg(Number(cycle.linesReceived), Number(cycle.mismatches.size())));
}

void ShopMachine::say(const QString& text) {
    emit eventOccurred(m_config.name, text);
}

int ShopMachine::exitCode() const {
    if (m_portFailed)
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
    program.elapsedMs = outcome.transferMs;
    const QString path =
        QDir(m_config.folder)
            .filePath(QStringLiteral("%1-%2.nc").arg(m_config.name).arg(program.number));
    const QByteArray bytes = ReceivedProgramBytes(m_engine->programMemory(), program.lines,
                                                  m_engine->unfinishedLine(), LineEnd::CrLf);
    QString reason;
    if (WriteFileAtomically(path, bytes, &reason)) {
        program.file = path;
        say(QStringLiteral("program %1 received: %2 lines, %3 bytes, written to %4")
                .arg(program.number)
                .arg(Number(program.lines), Number(program.bytes), path));
    } else {
        // The program is lost unless the user sees why: never a success.
        m_problem = QStringLiteral("program %1 could not be written to %2: %3")
                        .arg(program.number)
                        .arg(path, reason);
        say(m_problem);
    }
    m_programs.append(program);
}

void ShopMachine::onMismatch(const QString& entry) {
    say(QStringLiteral("mismatch in cycle %1: %2").arg(m_cycles.size() + 1).arg(entry));
}

TransferCounters ShopMachine::liveCounters() const {
    TransferCounters sum = m_totals;
    if (m_engine->activeTransfer() && (m_operatedTransfer || (m_runner && m_runner->isRunning())))
        sum += m_engine->counters();
    return sum;
}

QString ShopMachine::portName() const {
    const QString name = m_engine->portName();
    return name.isEmpty() ? m_config.portText : name;
}

QString ShopMachine::stateText() const {
    if (m_portFailed)
        return m_started ? QStringLiteral("port lost") : QStringLiteral("no port");
    if (m_away == Away::PoweredOff)
        return QStringLiteral("powered off");
    if (m_away == Away::Unplugged)
        return QStringLiteral("unplugged");
    if (m_operated && !(m_runner && m_runner->isRunning()))
        return operatedStateText();
    if (m_config.action == ShopAction::Punch) {
        if (m_punchDone)
            return m_lastEnd == QLatin1String(EndReasonName(EndReason::Completed))
                       ? QStringLiteral("punched")
                       : QStringLiteral("stopped");
        if (m_stopping)
            return QStringLiteral("stopped");
        if (m_engine->isPunchRunning())
            return m_engine->hostHoldsPunch() ? QStringLiteral("held") : QStringLiteral("punching");
        return QStringLiteral("waiting to punch");
    }
    if (m_stopping)
        return QStringLiteral("stopped");
    if (m_engine->activeTransfer())
        return m_engine->counters().bytesReceived > 0 ? QStringLiteral("receiving")
                                                      : QStringLiteral("waiting");
    if (m_engine->isRepeatTimerActive())
        return QStringLiteral("next cycle");
    return QStringLiteral("idle");
}

QString ShopMachine::operatedStateText() const {
    if (m_stopping)
        return QStringLiteral("stopped");
    if (m_engine->isPunchRunning())
        return m_engine->hostHoldsPunch() ? QStringLiteral("held") : QStringLiteral("punching");
    if (m_engine->activeTransfer())
        return m_engine->counters().bytesReceived > 0 ? QStringLiteral("receiving")
                                                      : QStringLiteral("waiting");
    return QStringLiteral("idle");
}

qint64 ShopMachine::lines() const {
    const TransferCounters c = liveCounters();
    return m_config.action == ShopAction::Punch ? c.linesSent : c.linesReceived;
}

// The rate of the transfer running (or the last one), over its own time.
double ShopMachine::bytesPerSecond() const {
    const qint64 ms = m_engine->transferElapsedMs();
    if (ms <= 0 || m_portFailed)
        return 0;
    const TransferCounters& c = m_engine->counters();
    const qint64 bytes = m_config.action == ShopAction::Punch ? c.bytesSent : c.bytesReceived;
    return static_cast<double>(bytes) * 1000.0 / static_cast<double>(ms);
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
    report.setPort(portName(), m_engine->comm().resolvedPath().isEmpty()
                                   ? m_config.devicePath
                                   : m_engine->comm().resolvedPath());
    const TransferCounters c = liveCounters();
    const qint64 moved = m_config.action == ShopAction::Punch ? c.bytesSent : c.bytesReceived;
    const qint64 transferMs =
        m_transferMs + (m_engine->activeTransfer() ? m_engine->transferElapsedMs() : 0);
    // One duration, the transfers' own: the rate is over the time the machine's transfers ran.
    report.setTransfer(c, transferMs, moved, transferMs);
    switch (m_config.action) {
    case ShopAction::Read: {
        QJsonArray programs;
        for (const Program& p : m_programs) {
            QJsonObject o;
            o.insert(QStringLiteral("program"), p.number);
            o.insert(QStringLiteral("file"), p.file.isEmpty() ? QJsonValue() : QJsonValue(p.file));
            o.insert(QStringLiteral("lines"), p.lines);
            o.insert(QStringLiteral("bytes"), p.bytes);
            o.insert(QStringLiteral("seconds"), static_cast<double>(p.elapsedMs) / 1000.0);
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
    const QString message = m_portFailed ? m_portMessage : m_problem;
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

// --- the operator's hand ---

bool ShopMachine::takeOver() {
    if (m_operated)
        return false;
    m_operated = true;
    if (m_runner && m_runner->isRunning()) {
        m_runner->stop();
        return true;
    }
    return false;
}

void ShopMachine::onTransferStarted() {
    // One transfer runs at a time: the action's own has ended before the operator's begins.
    m_operatedTransfer = m_operated;
}

void ShopMachine::onTransferEnded() {
    if (!m_operatedTransfer)
        return;
    m_operatedTransfer = false;
    m_totals += m_engine->counters();
    m_transferMs += m_engine->transferElapsedMs();
}

// --- steps a script runs ---

void ShopMachine::powerOff(qint64 ms) {
    if (m_portFailed || m_away != Away::None || !m_engine->comm().Active())
        return;
    m_engine->setRts(false);
    m_engine->setDtr(false);
    m_away = Away::PoweredOff;
    takePortAway(ms);
}

void ShopMachine::unplug(qint64 ms) {
    if (m_portFailed || m_away != Away::None || !m_engine->comm().Active())
        return;
    m_away = Away::Unplugged;
    takePortAway(ms);
}

void ShopMachine::takePortAway(qint64 ms) {
    m_engine->comm().Close();
    say(QStringLiteral("%1 for %2 ms")
            .arg(m_away == Away::PoweredOff ? QStringLiteral("powered off")
                                            : QStringLiteral("unplugged"),
                 Number(ms)));
    m_awayTimer->start(static_cast<int>(std::clamp<qint64>(ms, 0, INT_MAX)));
}

void ShopMachine::bringPortBack() {
    m_away = Away::None;
    // As at start-up: the port opens with the machine's settings.
    if (openPort()) {
        say(QStringLiteral("port back: %1").arg(portName()));
    } else {
        say(QStringLiteral("port did not come back: %1").arg(m_portMessage));
        emit finished();
    }
}

QString ShopMachine::currentStep() const {
    if (m_away == Away::PoweredOff)
        return QStringLiteral("power-off");
    if (m_away == Away::Unplugged)
        return QStringLiteral("unplug");
    if (m_runner && m_runner->isRunning())
        return ShopActionName(m_config.action);
    return QString();
}
