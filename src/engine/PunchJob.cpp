#include "engine/PunchJob.h"

#include "device/port/CommPort.h"
#include "engine/PunchContext.h"
#include "engine/PunchFraming.h"
#include "tape/ControlChars.h"
#include "tape/ProgramMemory.h"
#include "tape/TapeCodes.h"

#include <algorithm>
#include <tuple>

namespace {

// The longest a wait for a queue to empty is put off at once; the job looks again then.
constexpr qint64 kLongestWaitUs = 100000;

} // namespace

PunchJob::PunchJob(CommPort& port, PunchContext& context, QObject* parent)
    : QObject(parent), m_port(port), m_context(context) {
    m_wakeTimer.setSingleShot(true);
    m_wakeTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_wakeTimer, &QTimer::timeout, this, &PunchJob::advance);
    m_endPauseTimer.setSingleShot(true);
    connect(&m_endPauseTimer, &QTimer::timeout, this, [this] {
        if (m_phase != Phase::EndPause)
            return;
        sendEndCharacter();
        finish(m_stopRequested ? m_stopReason : EndReason::Completed);
    });
    // Queued output left, or a modem input changed: whatever the job waits for may be there.
    connect(&m_port, &CommPort::OutputDrained, this, &PunchJob::wake);
    connect(&m_port, &CommPort::ModemInputsChanged, this, &PunchJob::wake);
}

void PunchJob::start(const PunchFraming* framing) {
    m_framing = framing;
    m_leadSent = false;
    m_lineCount = m_context.program().lineCount();
    m_next = 0;
    if (framing)
        std::tie(m_next, m_lineCount) = framing->lineRange(m_context.program());
    m_nextShown = false;
    m_pending.clear();
    m_pendingDone = 0;
    m_stopRequested = false;
    m_hostHold = framing && framing->waitsForHostStart();
    m_phase = Phase::Lines;
    advance();
}

void PunchJob::stop(EndReason reason) {
    if (m_phase == Phase::Idle || m_stopRequested)
        return;
    m_stopRequested = true;
    m_stopReason = reason;
    if (m_phase == Phase::Lines || m_phase == Phase::EndWait)
        advance();
}

void PunchJob::finishNow(EndReason reason) {
    if (m_phase == Phase::Idle)
        return;
    m_stopRequested = true;
    m_wakeTimer.stop();
    m_endPauseTimer.stop();
    m_pending.clear();
    sendEndCharacter();
    finish(reason);
}

void PunchJob::abort(EndReason reason) {
    if (m_phase == Phase::Idle)
        return;
    m_wakeTimer.stop();
    m_endPauseTimer.stop();
    m_pending.clear();
    m_phase = Phase::Idle;
    m_context.punchFinished(reason);
}

void PunchJob::setHostHold(bool hold) {
    const bool released = m_hostHold && !hold;
    m_hostHold = hold;
    if (released)
        wake();
}

bool PunchJob::obeysHost() const {
    return !m_context.settings().punchIgnoresHost;
}

bool PunchJob::hostHolds() const {
    if (m_phase == Phase::Idle || !obeysHost())
        return false;
    switch (m_context.settings().handshake) {
    case Handshake::XonXoff:
        return m_hostHold;
    case Handshake::CtsRts: {
        const std::optional<ModemInputs> inputs = m_port.ModemInputsNow();
        return inputs && !inputs->cts;
    }
    case Handshake::None:
    case Handshake::Unset:
        break;
    }
    return false;
}

void PunchJob::wake() {
    if (m_phase == Phase::Lines || m_phase == Phase::EndWait)
        advance();
}

// A step may emit the control's signals, whose receivers may press keys that act on the job
// (RESET, READ): such a call only marks the job, and the step looks again once it returns.
void PunchJob::advance() {
    if (m_advancing) {
        m_advanceAgain = true;
        return;
    }
    m_advancing = true;
    do {
        m_advanceAgain = false;
        step();
    } while (m_advanceAgain && m_phase != Phase::Idle);
    m_advancing = false;
}

void PunchJob::step() {
    if (m_phase == Phase::Lines) {
        const bool linesDone = writesInPieces() ? writePieces() : writeWholeLines();
        if (!linesDone)
            return;
        beginEnd();
    }
    if (m_phase == Phase::EndWait) {
        if (hostHolds() && !m_stopRequested && m_port.Active())
            return; // the host's release wakes the job
        m_phase = Phase::EndPause;
        if (!m_framing && m_context.settings().endCharacter == EndCharacter::Dc4) {
            m_endPauseTimer.start(m_endPauseMs);
            return;
        }
        sendEndCharacter();
        finish(m_stopRequested ? m_stopReason : EndReason::Completed);
    }
}

// A network connection queues too, but has no line of its own to pace (unless the line-rate
// emulation gives it one): its queue bounds the whole lines instead (kMinRoomBytes of room).
bool PunchJob::writesInPieces() const {
    if (!obeysHost() || !m_port.QueuesOutput())
        return false;
    return m_port.EndpointAddress().isEmpty() || m_port.PacesLine();
}

// Two milliseconds of the line, and never less than kPunchQueueBytes: at high rates the event
// loop's millisecond could not otherwise keep the line busy.
int PunchJob::queueBytes() const {
    const ControlSettings& s = m_context.settings();
    const int perTwoMs = int(qint64(m_port.Baudrate()) * 2 / (1000LL * s.bitsPerCharacter()));
    return std::max(kPunchQueueBytes, perTwoMs);
}

int PunchJob::lineTimeUs(qint64 characters) const {
    const qint64 baud = std::max(1, m_port.Baudrate());
    const qint64 bits = m_context.settings().bitsPerCharacter();
    return int(std::clamp<qint64>(characters * bits * 1000000 / baud, 0, kLongestWaitUs));
}

void PunchJob::waitFor(qint64 microseconds) {
    m_wakeTimer.start(
        int(std::clamp<qint64>((microseconds + 999) / 1000, 1, kLongestWaitUs / 1000)));
}

bool PunchJob::takeNextLine() {
    const ProgramMemory& memory = m_context.program();
    // Lines removed while the punch runs (DELETE, a file loaded) end it at the first index that
    // no longer exists; it then finishes as after RESET.
    if (m_next >= m_lineCount || m_next >= memory.lineCount())
        return false;
    m_pending = encodedLine(m_next);
    m_pendingDone = 0;
    return true;
}

bool PunchJob::writeWholeLines() {
    qint64 written = 0;
    QByteArray batch;
    int batchLines = 0;
    const auto flush = [&] {
        if (batch.isEmpty())
            return;
        m_port.WriteBuf(batch.constData(), batch.size());
        m_context.countSent(batch.size(), batchLines);
        written += batch.size();
        batch.clear();
        batchLines = 0;
    };
    while (true) {
        if (m_stopRequested) {
            flush();
            return true;
        }
        const ProgramMemory& memory = m_context.program();
        if (m_next >= m_lineCount || m_next >= memory.lineCount()) {
            flush();
            return true;
        }
        if (!m_port.Active()) {
            // A closed port has no room: the lines go nowhere, and the punch ends normally.
            m_next = m_lineCount;
            continue;
        }
        // Before each write the host's signals that have reached the port are read, so a DC3
        // holds the punch before anything more goes out.
        if (batch.isEmpty()) {
            m_context.takeHostInput();
            if (m_phase != Phase::Lines || m_advanceAgain)
                return false; // the host's bytes ended or released the punch: look again
        }
        // Before each line: the held line is shown as active, and feed hold and the host's hold
        // keep it back.
        const bool held = m_context.feedHold() || hostHolds();
        if (held) {
            flush();
            if (!m_nextShown) {
                m_nextShown = true;
                m_context.showActiveLine(m_next);
                if (m_phase != Phase::Lines || m_advanceAgain)
                    return false; // something was pressed: look again
            }
            return false; // the end of the hold wakes the job
        }
        const qint64 room = m_port.WriteBufFree() - batch.size();
        if (room < kMinRoomBytes) {
            flush();
            if (m_port.WriteBufFree() < kMinRoomBytes) {
                // Output that leaves the device's own queue wakes the job; a queue the device
                // cannot watch is looked at again when the room should be there.
                waitFor(lineTimeUs(kMinRoomBytes - m_port.WriteBufFree()));
                return false;
            }
            continue;
        }
        if (written + batch.size() >= kBatchBytes) {
            flush();
            // Receive events (a host's DC3) and the panel run before the next lines.
            m_wakeTimer.start(0);
            return false;
        }
        batch += encodedLine(m_next);
        ++batchLines;
        ++m_next;
        m_nextShown = false;
        // The active line follows the line being sent; shown once a write is made of several.
        if (batchLines == 1 || m_next >= m_lineCount)
            m_context.showActiveLine(m_next - 1);
        if (m_phase != Phase::Lines)
            return false; // a key pressed meanwhile ended the punch
    }
}

bool PunchJob::writePieces() {
    while (true) {
        if (m_stopRequested && m_pendingDone == 0) {
            m_pending.clear(); // RESET before the line began: no further line
            return true;
        }
        if (m_pending.isEmpty()) {
            if (!takeNextLine())
                return true;
            if (!m_nextShown) {
                m_nextShown = true;
                m_context.showActiveLine(m_next);
                if (m_phase != Phase::Lines)
                    return false;
            }
        }
        if (m_pendingDone == 0 && m_context.feedHold())
            return false; // held before the line; the end of the hold wakes the job
        if (!m_port.Active()) {
            m_pending.clear();
            m_next = m_lineCount;
            return true;
        }
        m_context.takeHostInput();
        if (m_phase != Phase::Lines)
            return false;
        if (hostHolds()) {
            if (m_stopRequested) {
                m_pending.clear(); // RESET while held: the rest of the line is not sent
                return true;
            }
            return false; // the host's release wakes the job
        }
        const qint64 queued = m_port.OutQueCount();
        if (queued > kQueueLowBytes) {
            waitFor(lineTimeUs(queued - kQueueLowBytes));
            return false;
        }
        const qint64 piece =
            std::min<qint64>(queueBytes() - queued, m_pending.size() - m_pendingDone);
        m_port.WriteBuf(m_pending.constData() + m_pendingDone, piece);
        m_pendingDone += piece;
        const bool lineDone = m_pendingDone >= m_pending.size();
        m_context.countSent(piece, lineDone ? 1 : 0);
        if (lineDone) {
            m_pending.clear();
            m_pendingDone = 0;
            ++m_next;
            m_nextShown = false;
        }
        if (m_phase != Phase::Lines)
            return false;
    }
}

QByteArray PunchJob::encodedLine(int index) {
    QByteArray line = m_context.program().lineLatin1(index);
    if (!m_framing) {
        line.append("\r\n", 2);
        return EncodeTapeText(line, m_context.tapeCode());
    }
    if (m_leadSent)
        return m_framing->line(line);
    m_leadSent = true;
    return m_framing->lead() + m_framing->line(line);
}

void PunchJob::beginEnd() {
    m_wakeTimer.stop();
    m_pending.clear();
    m_phase = Phase::EndWait;
}

void PunchJob::sendEndCharacter() {
    if (m_framing) {
        if (m_stopRequested)
            return;
        QByteArray end = m_framing->trail();
        if (!m_leadSent)
            end.prepend(m_framing->lead());
        m_leadSent = true;
        m_port.WriteBuf(end.constData(), end.size());
        m_context.countSent(end.size(), 0);
        return;
    }
    switch (m_context.settings().endCharacter) {
    case EndCharacter::Dc4:
        m_context.sendSignal(ControlChar::DC4);
        break;
    case EndCharacter::Etx:
        m_context.sendSignal(ControlChar::ETX);
        break;
    case EndCharacter::Eot:
        m_context.sendSignal(ControlChar::EOT);
        break;
    case EndCharacter::Unset:
        break;
    }
}

void PunchJob::finish(EndReason reason) {
    m_wakeTimer.stop();
    m_endPauseTimer.stop();
    m_phase = Phase::Idle;
    if (!m_context.settings().ctsAlways)
        m_context.setRts(false);
    m_context.punchFinished(reason);
}
