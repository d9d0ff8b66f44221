#include "wire/WireRecorder.h"

#include <QMetaMethod>
#include <chrono>
#include <cmath>

qint64 WireRecorder::monotonicMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

WireRecorder::WireRecorder(QObject* parent) : QObject(parent), m_clock(&monotonicMicroseconds) {
    m_settleTimer.setParent(this);
    m_settleTimer.setSingleShot(true);
    m_settleTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_settleTimer, &QTimer::timeout, this, &WireRecorder::settle);
}

void WireRecorder::setClock(Clock clock) {
    m_clock = clock ? std::move(clock) : Clock(&monotonicMicroseconds);
}

void WireRecorder::setMemoryLimit(qint64 bytes) {
    m_ring.setLimit(bytes);
}

void WireRecorder::clear() {
    m_ring.clear();
}

// Large blocks go into the ring as several events of the same time.
qint64 WireRecorder::record(WireEventKind kind, quint8 flags, quint32 aux, const char* data,
                            qint64 size) {
    const qint64 time = m_clock();
    const qint32 most = m_ring.maxPayloadBytes();
    qint64 seq = -1;
    qint64 done = 0;
    do {
        const qint32 piece = qint32(qMin<qint64>(most, size - done));
        seq = m_ring.append(time, kind, flags, aux, data ? data + done : nullptr, piece);
        WireEvent e;
        e.seq = seq;
        e.timeUs = time;
        e.kind = kind;
        e.flags = flags;
        e.aux = aux;
        e.data = data ? data + done : nullptr;
        e.size = piece;
        m_measurements.add(e);
        if (m_announce)
            emit eventRecorded(seq);
        done += piece;
    } while (done < size);
    afterMeasuring();
    return seq;
}

void WireRecorder::afterMeasuring() {
    for (const WireHold& hold : m_measurements.takeAlarms())
        emit overrunExceeded(hold);
    // The timer runs until the earliest deadline known when it was set; the deadlines only move
    // later as bytes come, so a timer that fires early finds nothing to end and is set again.
    const qint64 next = m_measurements.nextSettleUs();
    if (next < 0) {
        if (m_settleTimer.isActive())
            m_settleTimer.stop();
        return;
    }
    if (m_settleTimer.isActive())
        return;
    const qint64 waitUs = qMax<qint64>(0, next - m_clock());
    m_settleTimer.start(int(qMin<qint64>((waitUs + 999) / 1000, 60000)));
}

void WireRecorder::connectNotify(const QMetaMethod& signal) {
    if (signal == QMetaMethod::fromSignal(&WireRecorder::eventRecorded))
        m_announce = true;
}

void WireRecorder::disconnectNotify(const QMetaMethod& signal) {
    // Whether any connection is left (a disconnect of all of them passes no signal).
    if (!signal.isValid() || signal == QMetaMethod::fromSignal(&WireRecorder::eventRecorded))
        m_announce = isSignalConnected(QMetaMethod::fromSignal(&WireRecorder::eventRecorded));
}

void WireRecorder::recordReceived(const char* data, qint64 size) {
    if (m_enabled && size > 0)
        record(WireEventKind::Received, 0, 0, data, size);
}

void WireRecorder::recordSent(const char* data, qint64 size, bool signal, qint64 pendingInput) {
    if (m_enabled && size > 0)
        record(WireEventKind::Sent, signal ? WireFlag::Signal : 0,
               quint32(qBound<qint64>(0, pendingInput, 0xFFFFFFFF)), data, size);
}

void WireRecorder::recordRts(bool on, bool honoured, qint64 pendingInput) {
    if (m_enabled)
        record(WireEventKind::Rts,
               quint8((on ? WireFlag::On : 0) | (honoured ? 0 : WireFlag::Refused)),
               quint32(qBound<qint64>(0, pendingInput, 0xFFFFFFFF)), nullptr, 0);
}

void WireRecorder::recordDtr(bool on, bool honoured) {
    if (m_enabled)
        record(WireEventKind::Dtr,
               quint8((on ? WireFlag::On : 0) | (honoured ? 0 : WireFlag::Refused)), 0, nullptr, 0);
}

void WireRecorder::recordModemInputs(const std::optional<ModemInputs>& inputs) {
    if (!m_enabled)
        return;
    if (!inputs) {
        record(WireEventKind::NoModemLines, 0, 0, nullptr, 0);
        return;
    }
    const quint32 bits =
        (inputs->cts ? WireModemBit::Cts : 0) | (inputs->dsr ? WireModemBit::Dsr : 0) |
        (inputs->dcd ? WireModemBit::Dcd : 0) | (inputs->ri ? WireModemBit::Ri : 0);
    record(WireEventKind::ModemInputs, 0, bits, nullptr, 0);
}

void WireRecorder::recordOpened(const QString& path) {
    if (!m_enabled)
        return;
    const QByteArray text = path.toUtf8();
    record(WireEventKind::Opened, 0, 0, text.constData(), text.size());
}

void WireRecorder::recordClosed() {
    if (m_enabled)
        record(WireEventKind::Closed, 0, 0, nullptr, 0);
}

void WireRecorder::recordLost(const QString& message) {
    if (!m_enabled)
        return;
    const QByteArray text = message.toUtf8();
    record(WireEventKind::Lost, 0, 0, text.constData(), text.size());
}

void WireRecorder::recordPurged(qint64 discardedInput) {
    if (m_enabled)
        record(WireEventKind::Purged, 0, quint32(qBound<qint64>(0, discardedInput, 0xFFFFFFFF)),
               nullptr, 0);
}

void WireRecorder::setSetup(const WireSetup& setup) {
    m_measurements.setSetup(setup);
}

void WireRecorder::beginTransfer(const WireSetup& setup) {
    if (!m_enabled)
        return;
    m_measurements.beginTransfer(setup, m_clock());
    const QByteArray info = setup.encode();
    record(WireEventKind::TransferStarted, 0, 0, info.constData(), info.size());
}

void WireRecorder::endTransfer(const QString& reason) {
    if (!m_enabled)
        return;
    m_measurements.endTransfer(reason, m_clock());
    const QByteArray text = reason.toUtf8();
    record(WireEventKind::TransferEnded, 0, 0, text.constData(), text.size());
}

void WireRecorder::recordAlarm(const QString& text) {
    if (!m_enabled)
        return;
    const QByteArray bytes = text.toUtf8();
    record(WireEventKind::Alarm, 0, 0, bytes.constData(), bytes.size());
}

void WireRecorder::recordPeer(const QString& text) {
    if (!m_enabled)
        return;
    const QByteArray bytes = text.toUtf8();
    record(WireEventKind::Peer, 0, 0, bytes.constData(), bytes.size());
}

void WireRecorder::settle() {
    if (!m_enabled)
        return;
    m_measurements.settle(m_clock());
    afterMeasuring();
}
