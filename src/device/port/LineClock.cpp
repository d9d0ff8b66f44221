#include "device/port/LineClock.h"

namespace {

constexpr qint64 kNsPerSecond = 1000000000;

} // namespace

void LineClock::setFrame(qint32 baud, int bitsPerCharacter) {
    if (baud == m_baud && bitsPerCharacter == m_bits)
        return;
    // The period goes on from the last character counted, at the new character time.
    const qint64 lastDone = isPaced() ? timeOf(m_counted) : m_startNs;
    m_baud = qMax(0, baud);
    m_bits = qMax(0, bitsPerCharacter);
    m_startNs = lastDone;
    m_counted = 0;
}

qint64 LineClock::charactersPerSecond() const {
    return isPaced() ? qMax<qint64>(1, m_baud / m_bits) : 0;
}

void LineClock::start(qint64 startNs) {
    m_startNs = startNs;
    m_counted = 0;
}

// Exact in integers: baud characters take exactly bitsPerCharacter seconds, so the period's start
// moves on by that much whenever as many are counted, and the products stay small.
qint64 LineClock::timeOf(qint64 k) const {
    if (!isPaced())
        return m_startNs;
    const qint64 bitNs = k * m_bits * kNsPerSecond;
    return m_startNs + (bitNs + m_baud - 1) / m_baud;
}

qint64 LineClock::due(qint64 nowNs) const {
    if (!isPaced() || nowNs <= m_startNs)
        return 0;
    const qint64 most = qMax<qint64>(1, maxCredit());
    if (nowNs >= timeOf(m_counted + most))
        return most;
    const qint64 crossed = (nowNs - m_startNs) * m_baud / (m_bits * kNsPerSecond);
    return qBound<qint64>(0, crossed - m_counted, most);
}

void LineClock::count(qint64 characters) {
    if (!isPaced() || characters <= 0)
        return;
    m_counted += characters;
    while (m_counted >= m_baud) {
        m_startNs += qint64(m_bits) * kNsPerSecond;
        m_counted -= m_baud;
    }
}

void LineClock::settle(qint64 nowNs) {
    if (!isPaced())
        return;
    const qint64 most = qMax<qint64>(1, maxCredit());
    if (nowNs < timeOf(m_counted + most + 1))
        return;
    // Restarted so that exactly the most kept is due now.
    m_counted = 0;
    m_startNs = 0;
    m_startNs = nowNs - timeOf(most);
}
