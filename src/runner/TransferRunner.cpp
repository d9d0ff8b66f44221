#include "runner/TransferRunner.h"

#include "device/port/CommPort.h"
#include "engine/ControlEngine.h"
#include "runner/ExitCode.h"

#include <algorithm>

TransferRunner::TransferRunner(ControlEngine& engine, RunAction action, QObject* parent)
    : QObject(parent), m_engine(engine), m_action(action) {
    m_deadlineTimer.setSingleShot(true);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &TransferRunner::onDeadline);
    connect(&m_drain, &OutputDrain::drained, this, &TransferRunner::onDrained);
}

TransferRunner::~TransferRunner() {
    for (const QMetaObject::Connection& c : std::as_const(m_connections))
        disconnect(c);
}

int TransferRunner::mismatchCount() const {
    int n = 0;
    for (const SoakCycle& c : m_cycles)
        n += static_cast<int>(c.mismatches.size());
    // The running cycle's error list counts as well.
    if (m_action == RunAction::Soak && m_engine.activeTransfer())
        n += static_cast<int>(m_engine.errors().size());
    return n;
}

void TransferRunner::start() {
    if (m_started)
        return;
    m_started = true;
    m_connections = {
        connect(&m_engine, &ControlEngine::transferStarted, this,
                &TransferRunner::onTransferStarted),
        connect(&m_engine, &ControlEngine::transferEnded, this, &TransferRunner::onTransferEnded),
        connect(&m_engine, &ControlEngine::portLost, this, &TransferRunner::onPortLost),
        // Connected after the receiver's own handler: runs once a block has been handled.
        connect(&m_engine.comm(), &CommPort::RxChar, this, &TransferRunner::onActivity),
    };
    m_runClock.start();
    m_sinceActivity.start();
    if (m_action == RunAction::Soak) {
        ControlSettings settings = m_engine.settings();
        settings.checkLines = true;
        m_engine.setSettings(settings);
    }
    if (m_action == RunAction::Dnc) {
        m_dnc = std::make_unique<DncExecution>(m_engine, m_dncSettings);
        connect(m_dnc.get(), &DncExecution::ranOut, this, &TransferRunner::onDncRanOut);
        m_dnc->start();
    }
    armDeadline();
    if (m_action == RunAction::Punch) {
        emit started();
        m_engine.startPunch();
    } else {
        m_engine.read();
        emit started();
    }
}

void TransferRunner::interrupt() {
    if (m_finishing) {
        m_drain.cut();
        return;
    }
    stopFor(RunStop::Interrupted);
}

void TransferRunner::stop() {
    stopFor(RunStop::Stopped);
}

void TransferRunner::onTransferStarted(TransferKind kind) {
    if (kind != TransferKind::Read || m_dncRunningOut)
        return;
    m_idleWatch = m_timeoutMs.has_value();
    m_sinceActivity.restart();
    armDeadline();
}

void TransferRunner::onTransferEnded(TransferKind kind, EndReason reason) {
    if (m_finishing || m_dncRunningOut)
        return;
    m_lastReason = reason;
    if (kind == TransferKind::Read) {
        m_idleWatch = false;
        armDeadline();
    }
    m_totals += m_engine.counters();
    m_lostCounted = m_engine.counters().bytesLost;
    m_transferMs += m_engine.transferElapsedMs();
    noteHostFailure();
    switch (m_action) {
    case RunAction::Read:
    case RunAction::Punch:
        finish();
        return;
    case RunAction::Dnc:
        // The blocks still in the buffer run before the run ends; a program cut short ends
        // the execution at once.
        m_dncRunningOut = ProgramEnded(reason) && m_stop == RunStop::None && !m_portLost;
        m_dnc->transferEnded(m_dncRunningOut);
        return;
    case RunAction::Soak:
        recordCycle(reason);
        if (reason == EndReason::PortClosed) {
            // The port was closed on purpose: no repeat cycle follows.
            finish();
            return;
        }
        if (reason == EndReason::HostLeft) {
            // The host cut the cycle off: the next READ waits for the next host.
            QTimer::singleShot(0, this, [this] {
                if (!m_finishing && m_stop == RunStop::None && !m_portLost)
                    m_engine.read();
            });
            return;
        }
        if (m_stop == RunStop::None && !m_portLost && m_cycleLimit &&
            m_cyclesCompleted >= *m_cycleLimit) {
            // The program's end is still running (its RESET, then the repeat timer): the run
            // stops once it has returned.
            QTimer::singleShot(0, this, [this] { stopFor(RunStop::CyclesDone); });
        }
        return;
    }
}

void TransferRunner::recordCycle(EndReason reason) {
    SoakCycle cycle;
    cycle.number = static_cast<int>(m_cycles.size()) + 1;
    cycle.complete = ProgramEnded(reason);
    cycle.end = reason == EndReason::Reset && m_stop != RunStop::None
                    ? RunStopText(m_stop)
                    : QString::fromLatin1(EndReasonName(reason));
    cycle.bytesReceived = m_engine.counters().bytesReceived;
    cycle.linesReceived = m_engine.counters().linesReceived;
    cycle.bytesLost = m_engine.counters().bytesLost;
    cycle.elapsedMs = m_engine.transferElapsedMs();
    cycle.mismatches = m_engine.errors();
    const WireRecorder& recorder = m_engine.recorder();
    cycle.wire = recorder.stats();
    cycle.pauseGapUs = recorder.measurements().pauseGapUs();
    cycle.measuredAtUs = recorder.now();
    if (cycle.complete)
        ++m_cyclesCompleted;
    m_cycles.append(cycle);
    emit cycleEnded(cycle);
}

void TransferRunner::onPortLost() {
    if (m_finishing)
        return;
    if (m_dncRunningOut) {
        m_portLost = true;
        m_lostMessage = m_engine.portLabel();
        m_dnc->stop();
        return;
    }
    m_portLost = true;
    m_lostMessage = m_engine.portLabel();
    m_engine.stopCycleTimers();
    // The transfer's end (the port lost) follows and finishes the run; for a soak between two
    // cycles there is none.
    if (!m_engine.activeTransfer())
        finish();
}

void TransferRunner::onActivity() {
    m_sinceActivity.restart();
}

void TransferRunner::armDeadline() {
    std::optional<qint64> remaining;
    const auto consider = [&remaining](qint64 ms) {
        remaining = remaining ? std::min(*remaining, ms) : ms;
    };
    if (m_timeoutMs && m_action == RunAction::Punch)
        consider(*m_timeoutMs - m_runClock.elapsed());
    else if (m_timeoutMs && m_idleWatch)
        consider(*m_timeoutMs - m_sinceActivity.elapsed());
    if (m_durationMs && m_action == RunAction::Soak)
        consider(*m_durationMs - m_runClock.elapsed());
    if (!remaining || m_finishing) {
        m_deadlineTimer.stop();
        return;
    }
    m_deadlineTimer.start(static_cast<int>(std::clamp<qint64>(*remaining, 0, kLongestTimerMs)));
}

// The timer ran out: a limit has passed, or bytes came since it was armed and it is armed anew.
void TransferRunner::onDeadline() {
    if (m_finishing)
        return;
    if (m_durationMs && m_action == RunAction::Soak && m_runClock.elapsed() >= *m_durationMs) {
        stopFor(RunStop::DurationReached);
        return;
    }
    if (m_timeoutMs) {
        const bool punchOver = m_action == RunAction::Punch && m_runClock.elapsed() >= *m_timeoutMs;
        const bool idle = m_idleWatch && m_sinceActivity.elapsed() >= *m_timeoutMs;
        if (punchOver || idle) {
            stopFor(RunStop::TimedOut);
            return;
        }
    }
    armDeadline();
}

// RESET tells the host to stop. A READ ends at once; a punch once its end character is out
// (the transfer's end then finishes the run); after a loss there is no port to tell, and the end
// of the last soak cycle has run RESET already.
void TransferRunner::stopFor(RunStop cause) {
    if (!m_started || m_finishing || m_stop != RunStop::None)
        return;
    m_stop = cause;
    m_engine.stopCycleTimers();
    if (m_dncRunningOut) {
        // The program has ended already: the execution stops, the host was told to stop.
        m_dnc->stop();
        return;
    }
    if (m_portLost || cause == RunStop::CyclesDone) {
        finish();
        return;
    }
    const bool punching = m_engine.activeTransfer() == TransferKind::Punch;
    m_engine.reset();
    if (!punching)
        finish();
}

void TransferRunner::finish() {
    if (m_finishing)
        return;
    m_finishing = true;
    m_deadlineTimer.stop();
    m_idleWatch = false;
    // A stop that came while a program's end was still running (between its RESET and the start
    // of the repeat timer) is undone here; a punch leaves the drip feed running.
    m_engine.stopCycleTimers();
    m_drain.start({&m_engine.comm()});
}

void TransferRunner::noteHostFailure() {
    const QString text = m_engine.hostFailureText();
    if (text.isEmpty())
        return;
    m_hostFailed = true;
    m_hostMessage = text;
}

void TransferRunner::onDncRanOut() {
    if (m_dnc->isDone() && !m_finishing)
        finish();
}

void TransferRunner::onDrained() {
    for (const QMetaObject::Connection& c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    // Bytes that were still on their way when the transfer ended count as well.
    m_engine.noteLostBytes();
    if (!m_engine.activeTransfer()) {
        const qint64 later = m_engine.counters().bytesLost - m_lostCounted;
        if (later > 0) {
            m_totals.bytesLost += later;
            m_lostCounted += later;
        }
        noteHostFailure();
    }
    m_outcome.hostFailed = m_hostFailed;
    m_outcome.hostMessage = m_hostMessage;
    m_outcome.portLost = m_portLost;
    m_outcome.lostMessage = m_lostMessage;
    m_outcome.cycles = m_cycles;
    m_outcome.counters = m_action == RunAction::Soak ? m_totals : m_engine.counters();
    m_outcome.runMs = m_runClock.elapsed();
    m_outcome.transferMs =
        m_action == RunAction::Soak ? m_transferMs : m_engine.transferElapsedMs();
    if (m_action == RunAction::Soak) {
        for (const SoakCycle& cycle : m_cycles)
            m_outcome.transferUs += cycle.wire.transferUs();
    } else {
        m_outcome.transferUs = m_engine.recorder().stats().transferUs();
    }
    if (m_dnc)
        m_outcome.dnc = m_dnc->figures();
    m_outcome.end = endText();
    m_outcome.exitCode = exitCode();
    m_done = true;
    emit finished();
}

QString TransferRunner::endText() const {
    if (m_portLost)
        return QString::fromLatin1(EndReasonName(EndReason::PortLost));
    if (m_lastReason == EndReason::HostLeft)
        return QString::fromLatin1(EndReasonName(EndReason::HostLeft));
    if (m_hostFailed)
        return QStringLiteral("bytes lost");
    if (m_stop != RunStop::None)
        return RunStopText(m_stop);
    return m_lastReason ? QString::fromLatin1(EndReasonName(*m_lastReason))
                        : QStringLiteral("none");
}

int TransferRunner::exitCode() const {
    if (m_portLost || m_hostFailed)
        return ExitCode::Port;
    if (m_stop == RunStop::TimedOut)
        return ExitCode::TimedOut;
    switch (m_action) {
    case RunAction::Read:
    case RunAction::Dnc:
        return m_lastReason && ProgramEnded(*m_lastReason) && m_stop == RunStop::None
                   ? ExitCode::Done
                   : ExitCode::NotAsAsked;
    case RunAction::Punch:
        return m_lastReason == EndReason::Completed && m_stop == RunStop::None
                   ? ExitCode::Done
                   : ExitCode::NotAsAsked;
    case RunAction::Soak: {
        // A soak without a cycle limit or a duration runs until it is stopped: that is its end.
        const bool limited = m_cycleLimit || m_durationMs;
        if (m_stop == RunStop::Interrupted && limited)
            return ExitCode::NotAsAsked;
        return mismatchCount() > 0 ? ExitCode::NotAsAsked : ExitCode::Done;
    }
    }
    return ExitCode::Usage;
}
