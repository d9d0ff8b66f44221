#pragma once

#include "device/port/PortTap.h"
#include "wire/WireEvent.h"
#include "wire/WireHold.h"
#include "wire/WireMeasurements.h"
#include "wire/WireRing.h"
#include "wire/WireSetup.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

// Records what passes the port object, below the transfer logic, whatever the device: every block
// of bytes received and every write with its time in microseconds, every change Kavro makes to RTS
// and DTR, every change of the modem inputs the device reports, and the port's opening, closing,
// loss and purges; the control adds the start and end of each transfer, its alarms and what a
// network endpoint's host did. The events go into a ring of bounded memory (WireRing) and, as
// they come, to the measurements of the transfer (WireMeasurements). On by default; off, nothing
// is recorded or measured.
class WireRecorder : public QObject, public PortTap {
    Q_OBJECT
public:
    // Monotonic microseconds; tests put in a clock of their own.
    using Clock = std::function<qint64()>;
    static qint64 monotonicMicroseconds();

    explicit WireRecorder(QObject* parent = nullptr);

    void setClock(Clock clock);
    qint64 now() const { return m_clock(); }
    void setEnabled(bool on) { m_enabled = on; }
    bool isEnabled() const override { return m_enabled; }

    const WireRing& ring() const { return m_ring; }
    // Sets the ring's memory limit (emptying it).
    void setMemoryLimit(qint64 bytes);
    // Empties the ring; the measurements go on.
    void clear();

    const WireMeasurements& measurements() const { return m_measurements; }
    const WireStats& stats() const { return m_measurements.stats(); }

    // --- what the port object records (attach the recorder with CommPort::setTap) ---
    void recordReceived(const char* data, qint64 size) override;
    // pendingInput: with a signal, the input bytes that had reached the machine but not the
    // recorder yet.
    void recordSent(const char* data, qint64 size, bool signal, qint64 pendingInput = 0) override;
    void recordRts(bool on, bool honoured, qint64 pendingInput) override;
    void recordDtr(bool on, bool honoured) override;
    // The modem inputs; nothing: the device has none (recorded as NoModemLines).
    void recordModemInputs(const std::optional<ModemInputs>& inputs) override;
    void recordOpened(const QString& path) override;
    void recordClosed() override;
    void recordLost(const QString& message) override;
    void recordPurged(qint64 discardedInput) override;

    // --- what the control records ---
    // The handshake, tape code, frame and tolerance in force (between transfers).
    void setSetup(const WireSetup& setup);
    void beginTransfer(const WireSetup& setup);
    void endTransfer(const QString& reason);
    void recordAlarm(const QString& text);
    // What a network endpoint's host did: "host ready", "host left", "lost 12 bytes", "host
    // asked 9600 8N1, Xon/Xoff".
    void recordPeer(const QString& text);

    // Ends the holds whose sending side has been silent long enough (a timer does this by
    // itself while one is open).
    void settle();

signals:
    // A hold of Kavro's ended with more characters than the tolerance.
    void overrunExceeded(const WireHold& hold);
    // An event was recorded (only when something listens: a log written as it happens).
    void eventRecorded(qint64 seq);

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    qint64 record(WireEventKind kind, quint8 flags, quint32 aux, const char* data, qint64 size);
    void afterMeasuring();

    bool m_enabled = true;
    bool m_announce = false; // eventRecorded has a listener
    Clock m_clock;
    WireRing m_ring;
    WireMeasurements m_measurements;
    QTimer m_settleTimer;
};
