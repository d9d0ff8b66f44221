#include "runner/OutputDrain.h"

#include "device/port/CommPort.h"

#include <algorithm>

OutputDrain::OutputDrain(QObject* parent) : QObject(parent) {
    m_timer.setInterval(kPollMs);
    connect(&m_timer, &QTimer::timeout, this, &OutputDrain::check);
}

void OutputDrain::start(const QList<const CommPort*>& ports) {
    m_ports = ports;
    m_lastQueued = queued();
    m_sinceProgress.start();
    if (!pending()) {
        // Told from the event loop all the same, so the caller's own step ends first.
        QTimer::singleShot(0, this, &OutputDrain::drained);
        return;
    }
    m_timer.start();
}

void OutputDrain::cut() {
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    emit drained();
}

bool OutputDrain::pending() const {
    return std::any_of(m_ports.cbegin(), m_ports.cend(), [](const CommPort* port) {
        return port->Active() && port->WriteBufFree() < CommPort::kWriteSizeBytes;
    });
}

qint64 OutputDrain::queued() const {
    qint64 sum = 0;
    for (const CommPort* port : m_ports)
        sum += port->Active() ? port->OutQueCount() : 0;
    return sum;
}

void OutputDrain::check() {
    const qint64 now = queued();
    if (now < m_lastQueued)
        m_sinceProgress.restart();
    m_lastQueued = now;
    if (pending() && m_sinceProgress.elapsed() < kStallMs)
        return;
    m_timer.stop();
    emit drained();
}
