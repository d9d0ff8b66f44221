#include "cli/CommandRunner.h"

#include "cli/CliExitCode.h"
#include "device/port/CommPort.h"
#include "engine/ControlEngine.h"

#include <algorithm>

CommandRunner::CommandRunner(ControlEngine& engine, CliCommand command, QObject* parent)
    : QObject(parent), m_engine(engine), m_command(command) {
    m_deadlineTimer.setSingleShot(true);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &CommandRunner::onDeadline);
}

int CommandRunner::mismatchCount() const {
    int n = 0;
    for (const SoakCycle& c : m_cycles)
        n += static_cast<int>(c.mismatches.size());
    // The running cycle's error list counts as well.
    if (m_command == CliCommand::Soak && m_engine.activeTransfer())
        n += static_cast<int>(m_engine.errors().size());
    return n;
}

RunOutcome CommandRunner::run() {
    QList<QMetaObject::Connection> connections = {
        connect(&m_engine, &ControlEngine::transferStarted, this,
                &CommandRunner::onTransferStarted),
        connect(&m_engine, &ControlEngine::transferEnded, this, &CommandRunner::onTransferEnded),
        connect(&m_engine, &ControlEngine::portLost, this, &CommandRunner::onPortLost),
        // Connected after the receiver's own handler: runs once a block has been handled.
        connect(&m_engine.comm(), &CommPort::RxChar, this, &CommandRunner::onActivity),
    };
    m_runClock.start();
    m_sinceActivity.start();

    if (m_command == CliCommand::Punch) {
        armDeadline();
        emit started();
        // PUNCH returns when the punch has ended; RESET (from the time-out or a signal) and a
        // lost port end it early.
        m_engine.startPunch();
        m_finished = true;
    } else {
        armDeadline();
        m_engine.read();
        emit started();
        if (!m_finished)
            m_loop.exec();
    }
    // A stop that came while the program's end was still running (between its RESET and the
    // start of the repeat timer) is undone here.
    m_engine.setRepeatTimerActive(false);
    m_engine.setDripFeedTimerActive(false); // a punch leaves the drip feed running
    m_deadlineTimer.stop();
    m_idleWatch = false;
    drain();
    for (const QMetaObject::Connection& c : connections)
        disconnect(c);

    RunOutcome outcome;
    outcome.portLost = m_portLost;
    outcome.lostMessage = m_lostMessage;
    outcome.cycles = m_cycles;
    if (m_command == CliCommand::Soak) {
        outcome.counters = m_totals;
        outcome.durationMs = m_runClock.elapsed();
        outcome.transferMs = m_transferMs;
    } else {
        outcome.counters = m_engine.counters();
        outcome.durationMs = m_engine.transferElapsedMs();
        outcome.transferMs = outcome.durationMs;
    }
    outcome.end = endText();
    outcome.exitCode = exitCode();
    return outcome;
}

void CommandRunner::interrupt() {
    if (m_draining) {
        m_abortDrain = true;
        return;
    }
    stop(RunStop::Interrupted);
}

void CommandRunner::onTransferStarted(TransferKind kind) {
    if (kind != TransferKind::Read)
        return;
    m_idleWatch = m_timeoutMs.has_value();
    m_sinceActivity.restart();
    armDeadline();
}

void CommandRunner::onTransferEnded(TransferKind kind, EndReason reason) {
    m_lastReason = reason;
    if (kind == TransferKind::Read) {
        m_idleWatch = false;
        armDeadline();
    }
    m_totals += m_engine.counters();
    m_transferMs += m_engine.transferElapsedMs();
    if (m_command == CliCommand::Read) {
        finish();
    } else if (m_command == CliCommand::Soak) {
        recordCycle(reason);
        if (m_stop == RunStop::None && !m_portLost && m_cycleLimit &&
            m_cyclesCompleted >= *m_cycleLimit) {
            // The program's end is still running (its RESET, then the repeat timer): the run
            // stops once it has returned.
            QTimer::singleShot(0, this, [this] { stop(RunStop::CyclesDone); });
        }
    }
}

void CommandRunner::recordCycle(EndReason reason) {
    SoakCycle cycle;
    cycle.number = static_cast<int>(m_cycles.size()) + 1;
    cycle.complete = ProgramEnded(reason);
    cycle.end = reason == EndReason::Reset && m_stop != RunStop::None
                    ? stopText(m_stop)
                    : QString::fromLatin1(EndReasonName(reason));
    cycle.bytesReceived = m_engine.counters().bytesReceived;
    cycle.linesReceived = m_engine.counters().linesReceived;
    cycle.elapsedMs = m_engine.transferElapsedMs();
    cycle.mismatches = m_engine.errors();
    const WireRecorder& recorder = m_engine.recorder();
    cycle.wire = TransferReport::wireJson(recorder.stats(), recorder.measurements().pauseGapUs(),
                                          recorder.now());
    if (cycle.complete)
        ++m_cyclesCompleted;
    m_cycles.append(cycle);
}

void CommandRunner::onPortLost() {
    m_portLost = true;
    m_lostMessage = m_engine.portLabel();
    m_engine.setRepeatTimerActive(false);
    finish();
}

void CommandRunner::onActivity() {
    m_sinceActivity.restart();
}

void CommandRunner::armDeadline() {
    std::optional<qint64> remaining;
    const auto consider = [&remaining](qint64 ms) {
        remaining = remaining ? std::min(*remaining, ms) : ms;
    };
    if (m_timeoutMs && m_command == CliCommand::Punch)
        consider(*m_timeoutMs - m_runClock.elapsed());
    else if (m_timeoutMs && m_idleWatch)
        consider(*m_timeoutMs - m_sinceActivity.elapsed());
    if (m_durationMs && m_command == CliCommand::Soak)
        consider(*m_durationMs - m_runClock.elapsed());
    if (!remaining || m_finished) {
        m_deadlineTimer.stop();
        return;
    }
    m_deadlineTimer.start(static_cast<int>(std::clamp<qint64>(*remaining, 0, kLongestTimerMs)));
}

// The timer ran out: a limit has passed, or bytes came since it was armed and it is armed anew.
void CommandRunner::onDeadline() {
    if (m_finished)
        return;
    if (m_durationMs && m_command == CliCommand::Soak && m_runClock.elapsed() >= *m_durationMs) {
        stop(RunStop::DurationReached);
        return;
    }
    if (m_timeoutMs) {
        const bool punchOver =
            m_command == CliCommand::Punch && m_runClock.elapsed() >= *m_timeoutMs;
        const bool idle = m_idleWatch && m_sinceActivity.elapsed() >= *m_timeoutMs;
        if (punchOver || idle) {
            stop(RunStop::TimedOut);
            return;
        }
    }
    armDeadline();
}

void CommandRunner::stop(RunStop cause) {
    if (m_stop != RunStop::None || (m_finished && m_command != CliCommand::Punch))
        return;
    if (m_command == CliCommand::Punch && !m_engine.activeTransfer())
        return; // the punch has ended already
    m_stop = cause;
    m_engine.setRepeatTimerActive(false);
    // RESET tells the host to stop and ends a running transfer at once. After a loss there is
    // no port to tell; the end of the last soak cycle has run RESET already.
    if (!m_portLost && cause != RunStop::CyclesDone)
        m_engine.reset();
    finish();
}

void CommandRunner::finish() {
    m_finished = true;
    m_deadlineTimer.stop();
    m_loop.quit();
}

// Waits while the bytes the control sent last are still queued, as long as their time on the
// line at the port's rate (plus an allowance) lasts; a second interrupt() stops waiting.
void CommandRunner::drain() {
    CommPort& comm = m_engine.comm();
    const int baud = std::max(comm.Baudrate(), 1);
    const qint64 limitMs = kDrainAllowanceMs + qint64(CommPort::kWriteSizeBytes) * 10 * 1000 / baud;
    QElapsedTimer waited;
    waited.start();
    m_draining = true;
    while (comm.Active() && comm.WriteBufFree() < CommPort::kWriteSizeBytes && !m_abortDrain &&
           waited.elapsed() < limitMs) {
        QEventLoop pause;
        QTimer::singleShot(kDrainPollMs, &pause, &QEventLoop::quit);
        pause.exec();
    }
    m_draining = false;
}

QString CommandRunner::stopText(RunStop cause) {
    switch (cause) {
    case RunStop::Interrupted:
        return QStringLiteral("interrupted");
    case RunStop::TimedOut:
        return QStringLiteral("timed out");
    case RunStop::DurationReached:
        return QStringLiteral("duration reached");
    case RunStop::CyclesDone:
        return QStringLiteral("cycles done");
    case RunStop::None:
        break;
    }
    return QString();
}

QString CommandRunner::endText() const {
    if (m_portLost)
        return QString::fromLatin1(EndReasonName(EndReason::PortLost));
    if (m_stop != RunStop::None)
        return stopText(m_stop);
    return m_lastReason ? QString::fromLatin1(EndReasonName(*m_lastReason)) : QStringLiteral("none");
}

int CommandRunner::exitCode() const {
    if (m_portLost)
        return CliExitCode::Port;
    if (m_stop == RunStop::TimedOut)
        return CliExitCode::TimedOut;
    switch (m_command) {
    case CliCommand::Read:
        return m_lastReason && ProgramEnded(*m_lastReason) && m_stop == RunStop::None
                   ? CliExitCode::Done
                   : CliExitCode::NotAsAsked;
    case CliCommand::Punch:
        return m_lastReason == EndReason::Completed && m_stop == RunStop::None
                   ? CliExitCode::Done
                   : CliExitCode::NotAsAsked;
    case CliCommand::Soak: {
        // A soak without --cycles or --duration runs until it is interrupted: that is its end.
        const bool limited = m_cycleLimit || m_durationMs;
        if (m_stop == RunStop::Interrupted && limited)
            return CliExitCode::NotAsAsked;
        return mismatchCount() > 0 ? CliExitCode::NotAsAsked : CliExitCode::Done;
    }
    case CliCommand::Shop: // the shop runs its machines without CommandRunner
    case CliCommand::None:
        break;
    }
    return CliExitCode::Usage;
}
