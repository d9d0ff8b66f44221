#include "device/port/LineRateDevice.h"

#include <climits>

namespace {

constexpr qint64 kNsPerMs = 1000000;
// The pacing queue is moved to the front of its buffer once this much of it has gone.
constexpr qint64 kCompactOutputBytes = 4096;
constexpr qint64 kDropChunkBytes = 4096;

} // namespace

LineRateDevice::LineRateDevice(std::unique_ptr<SerialDevice> inner, QObject* parent)
    : SerialDevice(parent), m_inner(std::move(inner)) {
    m_clock.start();
    m_wakeUp.setParent(this);
    m_wakeUp.setSingleShot(true);
    m_wakeUp.setTimerType(Qt::PreciseTimer);
    connect(&m_wakeUp, &QTimer::timeout, this, &LineRateDevice::service);
    SerialDevice* inner_ = m_inner.get();
    connect(inner_, &SerialDevice::readyRead, this, &LineRateDevice::onInnerReadyRead);
    connect(inner_, &SerialDevice::bytesWritten, this, &SerialDevice::bytesWritten);
    connect(inner_, &SerialDevice::lost, this, &LineRateDevice::onInnerLost);
    connect(inner_, &SerialDevice::modemInputsChanged, this, &SerialDevice::modemInputsChanged);
    connect(inner_, &SerialDevice::endpointStateChanged, this, &SerialDevice::endpointStateChanged);
    connect(inner_, &SerialDevice::peerChanged, this, &SerialDevice::peerChanged);
    applyFrame();
}

LineRateDevice::~LineRateDevice() {
    stopWakeUp();
    m_inner->disconnect(this);
}

void LineRateDevice::setEnabled(bool on) {
    m_enabled = on;
    updatePacing();
}

qint64 LineRateDevice::inputHeldBytes() const {
    return qMax(kMinInputHeldBytes, m_in.charactersPerSecond() * kInputHeldMs / 1000);
}

qint64 LineRateDevice::batchCharacters() const {
    return qBound<qint64>(1, m_in.charactersPerSecond() * kBatchMs / 1000, kBatchCharacters);
}

int LineRateDevice::bitsPerCharacter() const {
    return 1 + m_dataBits + (m_parity == SerialParity::None ? 0 : 1) + m_stopBits;
}

bool LineRateDevice::open(const QString& path) {
    if (!m_inner->open(path))
        return false;
    updatePacing();
    return true;
}

// What waits in the pacing queue is dropped, as a device drops its output queue when it closes.
void LineRateDevice::close() {
    if (m_pacing)
        stopPacing(false);
    m_inner->close();
}

bool LineRateDevice::setBaudRate(qint32 baud) {
    const bool honoured = m_inner->setBaudRate(baud);
    if (baud > 0) {
        m_baud = baud;
        applyFrame();
    }
    return honoured;
}

bool LineRateDevice::setDataBits(int bits) {
    const bool honoured = m_inner->setDataBits(bits);
    if (bits >= 5 && bits <= 8) {
        m_dataBits = bits;
        applyFrame();
    }
    return honoured;
}

bool LineRateDevice::setStopBits(int bits) {
    const bool honoured = m_inner->setStopBits(bits);
    if (bits == 1 || bits == 2) {
        m_stopBits = bits;
        applyFrame();
    }
    return honoured;
}

bool LineRateDevice::setParity(SerialParity parity) {
    const bool honoured = m_inner->setParity(parity);
    m_parity = parity;
    applyFrame();
    return honoured;
}

void LineRateDevice::applyFrame() {
    m_out.setFrame(m_baud, bitsPerCharacter());
    m_in.setFrame(m_baud, bitsPerCharacter());
    if (!m_pacing)
        return;
    if (m_innerReadLimit > 0)
        m_inner->setReadBufferLimit(inputHeldBytes());
    schedule(nowNs());
}

void LineRateDevice::updatePacing() {
    const bool wanted = m_enabled && m_inner->isOpen() && !m_inner->pacesItself();
    if (wanted && !m_pacing)
        startPacing();
    else if (!wanted && m_pacing)
        stopPacing(true);
}

// Input the inner device or the system holds already has not come off the line: it starts now.
void LineRateDevice::startPacing() {
    m_pacing = true;
    m_innerReadLimit = m_inner->readBufferLimit();
    if (m_innerReadLimit > 0)
        m_inner->setReadBufferLimit(inputHeldBytes());
    m_output.clear();
    m_outputStart = 0;
    m_lastReleaseNs = -1;
    m_announced = 0;
    m_lookNs = -1;
    const qint64 now = nowNs();
    m_inputIdle = !hasInputBehind();
    m_inputStreaming = false;
    if (!m_inputIdle)
        m_in.start(now);
    schedule(now);
}

// handOver: the pacing queue goes on to the inner device at once, in order, and input held back is
// there to be read; otherwise (closing, lost) the queue is dropped.
void LineRateDevice::stopPacing(bool handOver) {
    stopWakeUp();
    m_pacing = false;
    if (m_innerReadLimit > 0)
        m_inner->setReadBufferLimit(m_innerReadLimit);
    m_innerReadLimit = 0;
    const QByteArray rest = m_output.mid(m_outputStart);
    m_output.clear();
    m_outputStart = 0;
    if (!handOver || !m_inner->isOpen())
        return;
    if (!rest.isEmpty()) {
        m_inner->write(rest);
        emit bytesWritten();
    }
    if (m_inner->isOpen() && m_inner->bytesAvailable() > 0)
        emit readyRead();
}

// A character written to an idle line starts at once. One written in answer to a release
// (bytesWritten(), which a wake-up sends up to a millisecond after the characters it passes on
// had gone) starts as if that answer had come as late after the first of them had gone: a writer
// that answers at once keeps the line busy, as on a UART that tells it of every character gone,
// and one that takes its time leaves the line idle as long. Characters whose time has come that
// no wake-up has passed on yet go on first.
qint64 LineRateDevice::write(const QByteArray& bytes) {
    if (!m_pacing)
        return m_inner->write(bytes);
    if (!isOpen() || bytes.isEmpty())
        return 0;
    const qint64 now = nowNs();
    if (queuedOutput() > 0 && m_out.crossedNs(queuedOutput()) <= now) {
        // The line has sent the whole queue and is idle: nothing answers a release here.
        passOnOutput(queuedOutput(), now);
        m_lastReleaseNs = -1;
        if (!m_pacing)
            return 0; // the inner device was lost meanwhile
    }
    if (queuedOutput() == 0) {
        qint64 start = now;
        const qint64 answerNs = now - m_lastReleaseNs;
        if (m_lastReleaseNs >= 0 && answerNs <= kReactionMs * kNsPerMs)
            start = qMin(now, qMax(m_out.lastDoneNs(), m_releasedFirstDoneNs + answerNs));
        m_out.start(start);
    }
    m_output.append(bytes);
    schedule(now);
    return bytes.size();
}

// What the line has sent by now is not queued any more, whether a wake-up has passed it on yet or
// not: the count shrinks with the line's time, as a UART's does.
qint64 LineRateDevice::bytesQueued() const {
    if (!m_pacing)
        return m_inner->bytesQueued();
    const qint64 queued = queuedOutput();
    return queued - qMin(queued, m_out.due(nowNs())) + m_inner->bytesQueued();
}

void LineRateDevice::passOnOutput(qint64 count, qint64 now) {
    const QByteArray piece = m_output.mid(m_outputStart, count);
    m_outputStart += count;
    if (m_outputStart == m_output.size()) {
        m_output.clear();
        m_outputStart = 0;
    } else if (m_outputStart >= kCompactOutputBytes && m_outputStart * 2 >= m_output.size()) {
        m_output.remove(0, m_outputStart);
        m_outputStart = 0;
    }
    m_releasedFirstDoneNs = m_out.crossedNs(1);
    m_out.count(count);
    m_lastReleaseNs = now;
    m_inner->write(piece);
}

bool LineRateDevice::queuesOutput() const {
    return m_pacing || m_inner->queuesOutput();
}

// What the inner device holds is looked at first: asking the system (an ioctl) is needed only
// once that is empty.
bool LineRateDevice::hasInputBehind() const {
    return m_inner->bytesAvailable() > 0 || m_inner->bytesPending() > 0;
}

// Bytes still in the system beyond the inner device's buffer have not come off the line yet: they
// do once the inner device has them (within the same pass of the event loop).
qint64 LineRateDevice::arrived(qint64 now) const {
    return m_inputIdle ? 0 : qMin(m_in.due(now), m_inner->bytesAvailable());
}

qint64 LineRateDevice::bytesAvailable() const {
    if (!m_pacing)
        return m_inner->bytesAvailable();
    m_lookNs = nowNs();
    return arrived(m_lookNs);
}

qint64 LineRateDevice::bytesPending() const {
    return m_pacing ? 0 : m_inner->bytesPending();
}

qint64 LineRateDevice::read(char* buffer, qint64 maxBytes) {
    if (!m_pacing)
        return m_inner->read(buffer, maxBytes);
    if (!isOpen() || buffer == nullptr || maxBytes <= 0)
        return 0;
    const qint64 wanted = qMin(maxBytes, arrived(nowNs()));
    if (wanted <= 0)
        return 0;
    const qint64 n = m_inner->read(buffer, wanted);
    if (n > 0) {
        m_in.count(n);
        m_announced = qMax<qint64>(0, m_announced - n);
    }
    noteInputIdle();
    return n;
}

// The sender had nothing more on its way: the line is idle, and the next byte starts a period.
void LineRateDevice::noteInputIdle() {
    if (m_pacing && !m_inputIdle && !hasInputBehind()) {
        m_inputIdle = true;
        m_inputStreaming = false;
        m_announced = 0;
    }
}

// What the line has sent by now goes on; the rest of the queue is dropped.
void LineRateDevice::purge() {
    if (!m_pacing) {
        m_inner->purge();
        return;
    }
    const qint64 now = nowNs();
    const qint64 sent = qMin(queuedOutput(), m_out.due(now));
    if (sent > 0) {
        passOnOutput(sent, now);
        if (!m_pacing)
            return;
    }
    m_output.clear();
    m_outputStart = 0;
    qint64 dropping = arrived(m_lookNs >= 0 ? m_lookNs : now);
    char scrap[kDropChunkBytes];
    while (dropping > 0 && m_inner->isOpen()) {
        const qint64 n = m_inner->read(scrap, qMin(dropping, kDropChunkBytes));
        if (n <= 0)
            break;
        m_in.count(n);
        dropping -= n;
    }
    m_announced = 0;
    noteInputIdle();
    schedule(now);
}

void LineRateDevice::setReadBufferLimit(qint64 bytes) {
    if (m_pacing && m_innerReadLimit > 0)
        m_innerReadLimit = qMax<qint64>(1, bytes); // in force once pacing ends
    else
        m_inner->setReadBufferLimit(bytes);
}

qint64 LineRateDevice::readBufferLimit() const {
    return m_pacing && m_innerReadLimit > 0 ? m_innerReadLimit : m_inner->readBufferLimit();
}

void LineRateDevice::onInnerReadyRead() {
    if (!m_pacing) {
        emit readyRead();
        return;
    }
    if (m_inputIdle) {
        if (!hasInputBehind())
            return;
        m_in.start(nowNs());
        m_inputIdle = false;
        m_inputStreaming = false;
        service();
        return;
    }
    // A stream going on: what the inner device took in is told of at the wake-up of its batch.
    schedule(nowNs());
}

void LineRateDevice::onInnerLost(const QString& message) {
    if (m_pacing)
        stopPacing(false);
    emit lost(message);
}

void LineRateDevice::service() {
    if (!m_pacing)
        return;
    const qint64 now = nowNs();
    m_out.settle(now);
    const qint64 due = qMin(m_out.due(now), queuedOutput());
    const bool released = due > 0;
    if (released) {
        passOnOutput(due, now);
        if (!m_pacing)
            return; // the inner device was lost meanwhile, and that was told
    }

    noteInputIdle();
    qint64 available = 0;
    if (!m_inputIdle) {
        m_in.settle(now);
        available = arrived(now);
    }
    const bool grew = available > m_announced;
    m_announced = available;
    if (grew)
        m_inputStreaming = true;
    schedule(now);
    if (released)
        emit bytesWritten();
    if (grew)
        emit readyRead();
}

// The next wake-up: when the next character of the pacing queue has gone, or when the next one
// the inner device holds beyond those told of has come off the line. Input beyond the inner
// device's buffer needs no wake-up: the inner device tells when it has taken it.
void LineRateDevice::schedule(qint64 now) {
    if (!m_pacing) {
        stopWakeUp();
        return;
    }
    qint64 next = -1;
    const qint64 batch = batchCharacters();
    if (queuedOutput() > 0)
        next = m_out.crossedNs(qMin(queuedOutput(), batch));
    const qint64 held = m_inner->bytesAvailable();
    if (!m_inputIdle && m_announced < held) {
        const qint64 ahead = m_inputStreaming ? batch : 1;
        const qint64 input = m_in.crossedNs(qMin(m_announced + ahead, held));
        next = next < 0 ? input : qMin(next, input);
    }
    if (next < 0) {
        stopWakeUp();
        return;
    }
    // A wake-up already set no later than this one stays: it releases what is due then and sets
    // the next (restarting the timer for every byte the inner device takes in cost as much as
    // the wake-ups themselves).
    if (isWakeUpSet() && m_wakeAtNs <= next)
        return;
    const qint64 waitNs = qMax<qint64>(0, next - now);
    const qint64 waitMs = qMin<qint64>((waitNs + kNsPerMs - 1) / kNsPerMs, INT_MAX);
    m_wakeAtNs = now + waitMs * kNsPerMs;
    if (m_ticker)
        m_ticker->wakeIn(this, waitNs);
    else
        m_wakeUp.start(int(waitMs));
}

void LineRateDevice::stopWakeUp() {
    m_wakeUp.stop();
    if (m_ticker)
        m_ticker->cancel(this);
}

bool LineRateDevice::isWakeUpSet() const {
    return m_ticker ? m_ticker->isWaiting(this) : m_wakeUp.isActive();
}

void LineRateDevice::setTicker(LineTicker* ticker) {
    if (ticker == m_ticker)
        return;
    stopWakeUp();
    m_ticker = ticker;
    if (m_pacing)
        schedule(nowNs());
}
