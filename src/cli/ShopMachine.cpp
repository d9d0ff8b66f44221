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
#include <QRandomGenerator>
#include <algorithm>
#include <utility>

namespace {

using Kind = ShopStep::Kind;

QString Number(qint64 n) {
    return QLocale::c().toString(n);
}

QString Seconds(qint64 ms) {
    return QLocale::c().toString(static_cast<double>(ms) / 1000.0, 'f', 1);
}

// A name's bytes folded into a number (FNV-1a), the same in every run.
quint64 NameHash(const QString& name) {
    quint64 hash = 14695981039346656037ULL;
    for (const char byte : name.toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ULL;
    }
    return hash;
}

bool HasStep(const ShopMachineConfig& config, Kind kind) {
    return std::any_of(config.steps.cbegin(), config.steps.cend(),
                       [kind](const ShopStep& s) { return s.kind == kind; });
}

// The settings a machine starts with: READ starts the drip feed by its switch; for a first step
// PUNCH the switch is flipped once the port is open, as on the panel (and as kavro-cli punch does).
ControlSettings StartSettings(const ShopMachineConfig& config) {
    ControlSettings settings = config.settings;
    if (HasStep(config, Kind::Soak))
        settings.checkLines = true;
    if (!config.steps.isEmpty() && config.steps.first().kind == Kind::Punch)
        settings.dripFeed = false;
    return settings;
}

} // namespace

ShopMachine::ShopMachine(ShopMachineConfig config, std::unique_ptr<SerialDevice> device,
                         PortPathResolver resolver, QObject* parent)
    : QObject(parent), m_config(std::move(config)),
      m_engine(std::make_unique<ControlEngine>(std::move(device), std::move(resolver))),
      m_random(QRandomGenerator::global()->generate64()) {
    if (HasStep(m_config, Kind::Soak)) {
        m_config.settings.checkLines = true;
        m_engine->setReferenceText(m_config.lines);
    }
    m_hasDnc = HasStep(m_config, Kind::Dnc);
    m_engine->loadSettings(StartSettings(m_config));
    m_engine->finishStartup();
    if (!m_config.steps.isEmpty() && m_config.steps.first().kind == Kind::Punch)
        m_engine->loadProgram(m_config.steps.first().lines);
    connect(m_engine.get(), &ControlEngine::errorAdded, this, &ShopMachine::onMismatch);
    m_stepTimer.setSingleShot(true);
    connect(&m_stepTimer, &QTimer::timeout, this, &ShopMachine::onStepTimer);
    connect(m_engine.get(), &ControlEngine::transferStarted, this, &ShopMachine::onTransferStarted);
    connect(m_engine.get(), &ControlEngine::transferEnded, this, &ShopMachine::onTransferEnded);
}

ShopMachine::~ShopMachine() {
    m_runner.reset();
}

void ShopMachine::setSeed(quint64 seed) {
    m_random.seed(seed ^ NameHash(m_config.name));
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
    runStep();
}

const ShopStep* ShopMachine::step() const {
    if (!m_started || m_scriptDone || m_stepIndex >= m_config.steps.size())
        return nullptr;
    return &m_config.steps.at(m_stepIndex);
}

QString ShopMachine::currentStep() const {
    if (m_stopping || m_portFailed)
        return QString();
    if (m_outage != Outage::None)
        return m_outageText;
    if (m_operated)
        return QString(); // the script stopped where the operator took over
    const ShopStep* s = step();
    return s ? s->text : QString();
}

qint64 ShopMachine::drawMs(const ShopStep& step) {
    if (step.maxMs <= step.minMs)
        return step.minMs;
    std::uniform_int_distribution<qint64> between(step.minMs, step.maxMs);
    return between(m_random);
}

// The step at m_stepIndex starts; steps that take no time go on to the next from the event loop.
void ShopMachine::runStep() {
    if (m_stopping || m_portFailed || m_scriptDone || m_operated)
        return;
    if (m_stepIndex >= m_config.steps.size()) {
        scriptDone();
        return;
    }
    const ShopStep& s = m_config.steps.at(m_stepIndex);
    switch (s.kind) {
    case Kind::Read:
    case Kind::Punch:
    case Kind::Soak:
    case Kind::Dnc:
        startRunner(s);
        return;
    case Kind::Reset:
        m_engine->reset();
        break;
    case Kind::Delete:
        m_engine->deleteProgram();
        break;
    case Kind::Wait: {
        const qint64 ms = drawMs(s);
        // A drawn time is told, so a run can be compared with one from the same --seed.
        if (s.maxMs > s.minMs)
            say(QStringLiteral("%1: waiting %2 s")
                    .arg(s.text, QLocale::c().toString(static_cast<double>(ms) / 1000.0, 'f', 3)));
        m_stepTimer.start(static_cast<int>(std::min(ms, TransferRunner::kLongestTimerMs)));
        return;
    }
    case Kind::Unplug:
        beginOutage(Outage::Unplugged, s.minMs, s.text);
        return;
    case Kind::PowerOff:
        beginOutage(Outage::PoweredOff, s.minMs, s.text);
        return;
    case Kind::Repeat:
        if (s.repeats >= 0 && m_repeatsDone >= s.repeats) {
            scriptDone();
            return;
        }
        ++m_repeatsDone;
        m_stepIndex = 0;
        QTimer::singleShot(0, this, &ShopMachine::runStep);
        return;
    }
    nextStep();
}

void ShopMachine::nextStep() {
    if (m_operated)
        return; // the operator's keys, not the script, say what comes next
    ++m_stepIndex;
    // After the last step the machine has finished at once: a stop that comes next finds it so.
    if (m_stepIndex >= m_config.steps.size()) {
        scriptDone();
        return;
    }
    QTimer::singleShot(0, this, &ShopMachine::runStep);
}

void ShopMachine::scriptDone() {
    if (m_scriptDone)
        return;
    m_scriptDone = true;
    emit finished();
}

void ShopMachine::startRunner(const ShopStep& s) {
    RunAction action = RunAction::Read;
    switch (s.kind) {
    case Kind::Punch:
        action = RunAction::Punch;
        // The first punch's program was loaded at start-up, as the window loads it.
        if (m_engine->programMemory().lines() != s.lines)
            m_engine->loadProgram(s.lines);
        m_lastPunchFile = s.file;
        m_lastPunchLines = s.lines.size();
        break;
    case Kind::Soak:
        action = RunAction::Soak;
        break;
    case Kind::Dnc:
        action = RunAction::Dnc;
        break;
    default:
        break;
    }
    m_runner = std::make_unique<TransferRunner>(*m_engine, action);
    if (s.kind == Kind::Dnc)
        m_runner->setDncSettings(s.dnc);
    connect(m_runner.get(), &TransferRunner::finished, this, &ShopMachine::onRunFinished);
    connect(m_runner.get(), &TransferRunner::cycleEnded, this, &ShopMachine::onCycleEnded);
    m_runner->start();
}

void ShopMachine::onStepTimer() {
    if (m_outage != Outage::None) {
        endOutage();
        return;
    }
    nextStep();
}

void ShopMachine::powerOff(qint64 ms) {
    beginOutage(Outage::PoweredOff, ms,
                QStringLiteral("power-off %1").arg(static_cast<double>(ms) / 1000.0));
}

void ShopMachine::unplug(qint64 ms) {
    beginOutage(Outage::Unplugged, ms,
                QStringLiteral("unplug %1").arg(static_cast<double>(ms) / 1000.0));
}

// The port goes; a running step is over (its transfer ends "port closed"), a wait is cut short.
// When the time is up the port comes back and the script goes on after the step that ran.
void ShopMachine::beginOutage(Outage outage, qint64 ms, const QString& text) {
    if (!m_started || m_stopping || m_portFailed)
        return;
    ms = std::clamp<qint64>(ms, 0, ShopStep::kMaxMs);
    m_outage = outage;
    m_outageText = text;
    m_stepTimer.stop();
    const bool powerOff = outage == Outage::PoweredOff;
    say(QStringLiteral("%1 for %2 s")
            .arg(powerOff ? QStringLiteral("powered off") : QStringLiteral("unplugged"),
                 Seconds(ms)));
    if (m_engine->comm().Active())
        m_engine->closePort(powerOff);
    m_stepTimer.start(static_cast<int>(std::min(ms, TransferRunner::kLongestTimerMs)));
}

void ShopMachine::endOutage() {
    const bool powerOff = m_outage == Outage::PoweredOff;
    m_outage = Outage::None;
    m_outageText.clear();
    if (powerOff) {
        // As at start-up: the settings of the section, an empty program memory.
        m_engine->programMemory().clear();
        m_engine->loadSettings(StartSettings(m_config));
    }
    if (!openPort()) {
        say(QStringLiteral("port did not come back: %1").arg(m_portMessage));
        emit finished();
        return;
    }
    say(powerOff ? QStringLiteral("powered on") : QStringLiteral("plugged in"));
    if (m_scriptDone)
        return;
    if (m_runner && m_runner->isRunning()) {
        m_advanceAfterRun = true;
        return;
    }
    goOnAfterOutage();
}

// A soak runs until the shop ends: the port back, it starts again; any other step is over.
void ShopMachine::goOnAfterOutage() {
    const ShopStep* s = step();
    if (s && s->kind == Kind::Soak) {
        QTimer::singleShot(0, this, &ShopMachine::runStep);
        return;
    }
    nextStep();
}

void ShopMachine::stop() {
    if (m_stopping)
        return;
    m_stopping = true;
    m_stepTimer.stop();
    const ShopStep* s = step();
    if (s && s->kind == Kind::Punch && !m_runner && m_outage == Outage::None) {
        m_punchFailed = true;
        m_problem = QStringLiteral("stopped before the punch began");
    }
    // RESET, as Ctrl-C does to kavro-cli: through the running run, or at once (after a loss or
    // with the port unplugged there is no port to tell).
    if (m_runner && m_runner->isRunning())
        m_runner->stop();
    else if (!m_portFailed && m_engine->comm().Active())
        m_engine->reset();
    if (isIdle())
        QTimer::singleShot(0, this, &ShopMachine::stopped);
}

bool ShopMachine::isFinished() const {
    return m_portFailed || m_scriptDone;
}

bool ShopMachine::isIdle() const {
    return !m_runner || m_runner->isDone();
}

void ShopMachine::onRunFinished() {
    const RunOutcome outcome = m_runner->outcome();
    const TransferCounters& c = outcome.counters;
    const RunAction action = m_runner->action();
    m_totals += c;
    m_transferUs += outcome.transferUs;
    m_overrunsEnded += m_engine->recorder().stats().overrunsOverLimit;
    m_lastEnd = outcome.end;
    if (m_engine->lastAlarm() && m_engine->lastAlarm() != m_lastAlarm) {
        m_lastAlarm = m_engine->lastAlarm();
        say(m_lastAlarm->line > 0
                ? QStringLiteral("%1 (line %2)").arg(m_lastAlarm->shown()).arg(m_lastAlarm->line)
                : m_lastAlarm->shown());
    }
    if (outcome.hostFailed) {
        // The host left, or bytes never reached it: the machine failed as on a lost port, and a
        // reader waits for the next host.
        m_hostFailure = outcome.hostMessage;
        say(m_hostFailure);
    }
    if (action != RunAction::Soak)
        checkFailOn(m_engine->recorder().stats());
    if (outcome.dnc)
        addDncFigures(*outcome.dnc);
    const bool cut = outcome.end == QLatin1String(EndReasonName(EndReason::PortClosed));
    if (outcome.portLost) {
        if (action == RunAction::Read && c.bytesReceived > 0)
            m_unfinishedLines = c.linesReceived;
        portFailed();
    } else if (cut) {
        // Unplugged or powered off on purpose: the step is over, as asked.
        if (c.bytesReceived > 0 || c.bytesSent > 0)
            say(QStringLiteral("%1 cut short by the port closing: %2 lines")
                    .arg(m_runner->action() == RunAction::Punch ? QStringLiteral("punch")
                                                                : QStringLiteral("program"),
                         Number(action == RunAction::Punch ? c.linesSent : c.linesReceived)));
    } else {
        switch (action) {
        case RunAction::Read:
        case RunAction::Dnc:
            if (outcome.exitCode == ExitCode::Done) {
                if (action == RunAction::Read) {
                    saveProgram();
                } else {
                    ++m_dncPrograms;
                    const DncFigures& f = *outcome.dnc;
                    say(QStringLiteral("dnc program %1 executed: %2 blocks, starved %3 s in %4 "
                                       "stretches (longest %5 s)")
                            .arg(m_dncPrograms)
                            .arg(Number(f.blocksExecuted), Seconds(f.starvedMs),
                                 Number(f.starvations), Seconds(f.longestStarvedMs)));
                }
            } else if (outcome.hostFailed) {
                m_unfinishedLines = c.linesReceived;
            } else if (c.bytesReceived > 0 && !m_stopping && !m_operated) {
                m_unfinishedLines = c.linesReceived;
                m_problem = QStringLiteral("program %1 ended by %2 after %3 lines")
                                .arg(m_programs.size() + m_dncPrograms + 1)
                                .arg(outcome.end, Number(c.linesReceived));
                say(m_problem);
            } else if (c.bytesReceived > 0) {
                m_unfinishedLines = c.linesReceived;
            }
            break;
        case RunAction::Punch:
            if (outcome.exitCode == ExitCode::Done) {
                say(QStringLiteral("punch finished: %1 %2, %3 %4")
                        .arg(Number(c.linesSent), CountNoun(c.linesSent, "line", "lines"),
                             Number(c.bytesSent), CountNoun(c.bytesSent, "byte", "bytes")));
            } else if (!outcome.hostFailed && !m_operated) {
                m_punchFailed = true;
                m_problem = QStringLiteral("punch ended by %1 after %2 of %3 lines")
                                .arg(outcome.end, Number(c.linesSent), Number(m_lastPunchLines));
                say(m_problem);
            }
            break;
        case RunAction::Soak:
            break;
        }
    }
    if (m_stopping) {
        emit stopped();
        return;
    }
    if (m_portFailed) {
        m_pendingKey = nullptr;
        return;
    }
    if (m_operated) {
        // The operator's hand ended the step: the key pressed meanwhile goes now.
        if (std::function<void()> key = std::exchange(m_pendingKey, nullptr))
            key();
        return;
    }
    if (m_outage != Outage::None)
        return; // the outage's end goes on with the script
    if (cut) {
        if (m_advanceAfterRun) {
            m_advanceAfterRun = false;
            goOnAfterOutage();
        }
        return;
    }
    nextStep();
}

void ShopMachine::addDncFigures(const DncFigures& f) {
    m_dnc.blocksExecuted += f.blocksExecuted;
    m_dnc.starvedMs += f.starvedMs;
    m_dnc.starvations += f.starvations;
    m_dnc.longestStarvedMs = std::max(m_dnc.longestStarvedMs, f.longestStarvedMs);
    m_dnc.peakBufferBytes = std::max(m_dnc.peakBufferBytes, f.peakBufferBytes);
    m_dnc.overflows += f.overflows;
    m_dnc.holds += f.holds;
}

DncFigures ShopMachine::dncFigures() const {
    DncFigures sum = m_dnc;
    if (m_runner && m_runner->isRunning() && m_runner->dncExecution()) {
        const DncFigures f = m_runner->dncExecution()->figures();
        sum.blocksExecuted += f.blocksExecuted;
        sum.starvedMs += f.starvedMs;
        sum.starvations += f.starvations;
        sum.longestStarvedMs = std::max(sum.longestStarvedMs, f.longestStarvedMs);
        sum.peakBufferBytes = std::max(sum.peakBufferBytes, f.peakBufferBytes);
        sum.overflows += f.overflows;
        sum.holds += f.holds;
    }
    return sum;
}

void ShopMachine::portFailed() {
    if (m_portFailed)
        return;
    m_portFailed = true;
    m_stepTimer.stop();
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
    if (m_engine->activeTransfer() && (m_operatedTransfer || (m_runner && m_runner->isRunning())))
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
    if (m_outage == Outage::PoweredOff)
        return QStringLiteral("powered off");
    if (m_outage == Outage::Unplugged)
        return QStringLiteral("unplugged");
    if (m_operated && !(m_runner && m_runner->isRunning()))
        return operatedStateText();
    if (m_scriptDone) {
        if (m_punchFailed)
            return QStringLiteral("stopped");
        return m_config.steps.size() == 1 && m_config.steps.first().kind == Kind::Punch
                   ? QStringLiteral("punched")
                   : QStringLiteral("done");
    }
    if (m_stopping)
        return QStringLiteral("stopped");
    if (m_engine->isWaitingForHost())
        return QStringLiteral("waiting for a host");
    if (m_outage == Outage::PoweredOff)
        return QStringLiteral("powered off");
    if (m_outage == Outage::Unplugged)
        return QStringLiteral("unplugged");
    const ShopStep* s = step();
    if (!s)
        return QStringLiteral("idle");
    switch (s->kind) {
    case Kind::Punch:
        if (m_engine->isPunchRunning())
            return m_engine->hostHoldsPunch() ? QStringLiteral("held") : QStringLiteral("punching");
        return QStringLiteral("waiting to punch");
    case Kind::Wait:
        return QStringLiteral("waiting");
    case Kind::Dnc:
        if (m_engine->activeTransfer())
            return m_engine->counters().bytesReceived > 0 ? QStringLiteral("executing")
                                                          : QStringLiteral("waiting");
        return QStringLiteral("executing");
    default:
        break;
    }
    if (m_engine->activeTransfer())
        return m_engine->counters().bytesReceived > 0 ? QStringLiteral("receiving")
                                                      : QStringLiteral("waiting");
    if (m_engine->isRepeatTimerActive())
        return QStringLiteral("next cycle");
    return QStringLiteral("idle");
}

qint64 ShopMachine::lines() const {
    const TransferCounters c = liveCounters();
    return c.linesReceived + c.linesSent;
}

// The rate of the transfer running (or the last one), over its own time.
double ShopMachine::bytesPerSecond() const {
    if (m_portFailed)
        return 0;
    return m_engine->recorder().stats().bytesPerSecond();
}

int ShopMachine::mismatches() const {
    if (!HasStep(m_config, Kind::Soak))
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
    TransferReport report(QString(), QString(), m_config.action);
    report.setSettings(m_engine->settings());
    const QString name = m_engine->portName();
    report.setPort(name.isEmpty() ? m_config.portText : name,
                   m_engine->comm().resolvedPath().isEmpty() ? m_config.devicePath
                                                             : m_engine->comm().resolvedPath());
    report.setEndpoint(m_engine->endpointAddress(), m_engine->peerRequest());
    const TransferCounters c = liveCounters();
    const bool punchOnly = std::all_of(m_config.steps.cbegin(), m_config.steps.cend(),
                                       [](const ShopStep& s) { return s.kind == Kind::Punch; });
    const qint64 moved = punchOnly ? c.bytesSent : c.bytesReceived;
    const qint64 transferUs =
        m_transferUs + (m_engine->activeTransfer() ? m_engine->recorder().stats().transferUs() : 0);
    // One duration, the transfers' own (first data byte to last of each), never the shop's whole
    // run: the rate is over the time the machine's transfers moved data.
    report.setTransfer(c, transferUs, moved, transferUs);
    if (HasStep(m_config, Kind::Read)) {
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
    }
    if (HasStep(m_config, Kind::Read) || m_hasDnc)
        report.setSection(QStringLiteral("unfinishedLines"), m_unfinishedLines);
    if (HasStep(m_config, Kind::Punch)) {
        report.setSection(QStringLiteral("file"),
                          m_lastPunchFile.isEmpty() ? QJsonValue() : QJsonValue(m_lastPunchFile));
        report.setSection(QStringLiteral("programLines"), m_lastPunchLines);
    }
    if (m_hasDnc) {
        QJsonObject dnc = TransferReport::dncJson(dncFigures());
        dnc.insert(QStringLiteral("programs"), m_dncPrograms);
        report.setSection(QStringLiteral("dnc"), dnc);
    }
    const bool soak = HasStep(m_config, Kind::Soak);
    if (soak) {
        report.setSection(QStringLiteral("reference"), m_config.programFile);
        report.setCycles(m_cycles);
    } else {
        // The measurements of the last transfer, overruns counted over all of them.
        const WireRecorder& recorder = m_engine->recorder();
        report.setSection(QStringLiteral("wire"),
                          TransferReport::wireJson(recorder.stats(),
                                                   recorder.measurements().pauseGapUs(),
                                                   recorder.now()));
    }
    report.setSection(QStringLiteral("overruns"), overruns());
    if (m_lastAlarm)
        report.setSection(QStringLiteral("alarm"), TransferReport::alarmJson(*m_lastAlarm));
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
    json.insert(QStringLiteral("action"), m_config.action);
    json.insert(QStringLiteral("script"), m_config.script);
    return json;
}

QString ShopMachine::endText() const {
    if (m_portFailed)
        return m_started ? QString::fromLatin1(EndReasonName(EndReason::PortLost))
                         : QStringLiteral("port not opened");
    const bool punchOnly = m_config.steps.size() == 1 && m_config.steps.first().kind == Kind::Punch;
    if (punchOnly && m_scriptDone && !m_lastEnd.isEmpty())
        return m_lastEnd;
    if (m_scriptDone)
        return QStringLiteral("script done");
    return m_stopping ? QStringLiteral("stopped") : QStringLiteral("running");
}

// --- the operator's hand ---

bool ShopMachine::takeOver() {
    if (m_operated)
        return false;
    m_operated = true;
    if (m_outage == Outage::None)
        m_stepTimer.stop(); // a wait ends here
    if (m_runner && m_runner->isRunning()) {
        m_runner->stop();
        return true;
    }
    return false;
}

void ShopMachine::operate(std::function<void()> key) {
    takeOver();
    if (m_runner && m_runner->isRunning())
        m_pendingKey = std::move(key); // once the step's run has ended (onRunFinished)
    else
        key();
}

void ShopMachine::onTransferStarted() {
    // One transfer runs at a time: the script's own has ended before the operator's begins.
    m_operatedTransfer = m_operated;
}

void ShopMachine::onTransferEnded() {
    if (!m_operatedTransfer)
        return;
    m_operatedTransfer = false;
    m_totals += m_engine->counters();
    m_transferUs += m_engine->recorder().stats().transferUs();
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
