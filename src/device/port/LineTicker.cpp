#include "device/port/LineTicker.h"

#include "device/port/LineRateDevice.h"

#include <QPointer>
#include <QVarLengthArray>
#include <climits>

namespace {

constexpr qint64 kNsPerMs = 1000000;

// The next whole millisecond of the ticker's clock at or after ns.
qint64 CeilToMs(qint64 ns) {
    return (ns + kNsPerMs - 1) / kNsPerMs * kNsPerMs;
}

} // namespace

LineTicker::LineTicker(QObject* parent) : QObject(parent) {
    m_clock.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &LineTicker::onTick);
}

// The devices waiting go back to timers of their own, their wake-ups kept.
LineTicker::~LineTicker() {
    const QList<LineRateDevice*> waiting = m_due.keys();
    m_due.clear();
    for (LineRateDevice* device : waiting)
        device->setTicker(nullptr);
}

void LineTicker::wakeIn(LineRateDevice* device, qint64 waitNs) {
    const qint64 due = CeilToMs(nowNs() + qMax<qint64>(0, waitNs));
    m_due.insert(device, due);
    if (!m_ticking && (!m_timer.isActive() || due < m_armedAtNs))
        arm();
}

void LineTicker::cancel(LineRateDevice* device) {
    m_due.remove(device);
    if (m_due.isEmpty())
        m_timer.stop();
}

bool LineTicker::isWaiting(const LineRateDevice* device) const {
    return m_due.contains(const_cast<LineRateDevice*>(device));
}

// Every device due by now is taken off the list first, then woken: a wake-up asks for the next
// one (or cancels), and a device may be destroyed by what another one's wake-up set off.
void LineTicker::onTick() {
    const qint64 now = nowNs();
    QVarLengthArray<QPointer<LineRateDevice>, 64> due;
    for (auto it = m_due.begin(); it != m_due.end();) {
        if (it.value() <= now) {
            due.append(it.key());
            it = m_due.erase(it);
        } else {
            ++it;
        }
    }
    m_ticking = true;
    for (const QPointer<LineRateDevice>& device : due)
        if (device)
            device->service();
    m_ticking = false;
    arm();
}

void LineTicker::arm() {
    if (m_due.isEmpty()) {
        m_timer.stop();
        return;
    }
    qint64 earliest = LLONG_MAX;
    for (const qint64 due : std::as_const(m_due))
        earliest = qMin(earliest, due);
    const qint64 now = nowNs();
    const qint64 waitMs =
        qMin<qint64>(qMax<qint64>(0, earliest - now + kNsPerMs - 1) / kNsPerMs, INT_MAX);
    m_armedAtNs = earliest;
    m_timer.start(int(waitMs));
}
