#include "support/FakeSerialDevice.h"

#include <cstring>
#include <new>
#include <utility>

namespace {

QString ParityName(SerialParity parity) {
    switch (parity) {
    case SerialParity::Even:
        return QStringLiteral("Even");
    case SerialParity::Odd:
        return QStringLiteral("Odd");
    case SerialParity::None:
        break;
    }
    return QStringLiteral("None");
}

} // namespace

FakeSerialDevice::FakeSerialDevice(QObject* parent) : SerialDevice(parent) {}

bool FakeSerialDevice::open(const QString& path) {
    if (m_open)
        return false;
    m_busyProcessId = 0;
    if (!m_failOpenMessage.isEmpty()) {
        m_error = m_failOpenMessage;
        m_busyProcessId = m_failOpenHolder;
        m_log.append(QStringLiteral("!OPEN:") + path);
        return false;
    }
    m_open = true;
    m_path = path;
    m_error.clear();
    m_input.clear();
    m_queued = 0;
    ++m_opens;
    m_log.append(QStringLiteral("OPEN:") + path);
    return true;
}

void FakeSerialDevice::close() {
    if (!m_open)
        return;
    m_open = false;
    m_input.clear();
    m_queued = 0;
    m_log.append(QStringLiteral("CLOSE"));
}

bool FakeSerialDevice::record(bool accepted, const QString& entry) {
    m_log.append(accepted ? entry : QStringLiteral("!") + entry);
    return accepted;
}

bool FakeSerialDevice::setBaudRate(qint32 value) {
    baud = value;
    return record(true, QStringLiteral("BAUD:%1").arg(value));
}

bool FakeSerialDevice::setDataBits(int bits) {
    const bool accepted = (bits == 7 || bits == 8) && !(m_likePty && m_open && bits != 8);
    if (accepted)
        dataBits = bits;
    return record(accepted, QStringLiteral("BITS:%1").arg(bits));
}

bool FakeSerialDevice::setStopBits(int bits) {
    const bool accepted = bits == 1 || bits == 2;
    if (accepted)
        stopBits = bits;
    return record(accepted, QStringLiteral("STOP:%1").arg(bits));
}

bool FakeSerialDevice::setParity(SerialParity value) {
    const bool accepted = !(m_likePty && m_open && value != SerialParity::None);
    if (accepted)
        parity = value;
    return record(accepted, QStringLiteral("PARITY:") + ParityName(value));
}

bool FakeSerialDevice::setRts(bool on) {
    const bool accepted = m_open && !m_likePty;
    if (accepted)
        rts = on;
    return record(accepted, QStringLiteral("RTS:%1").arg(on ? 1 : 0));
}

bool FakeSerialDevice::setDtr(bool on) {
    const bool accepted = m_open && !m_likePty;
    if (accepted)
        dtr = on;
    return record(accepted, QStringLiteral("DTR:%1").arg(on ? 1 : 0));
}

qint64 FakeSerialDevice::write(const QByteArray& bytes) {
    if (!m_open || bytes.isEmpty())
        return 0;
    m_written.append(bytes);
    m_writes.append(bytes);
    if (m_drainPerQuery > 0 || m_holdOutput)
        m_queued += bytes.size();
    m_log.append(QStringLiteral("W:") + QString::fromLatin1(bytes.toHex().toUpper()));
    return bytes.size();
}

qint64 FakeSerialDevice::read(char* buffer, qint64 maxBytes) {
    if (!m_open)
        return 0;
    if (m_failReads)
        return -1;
    if (std::exchange(m_badAllocAtRead, false))
        throw std::bad_alloc();
    const qint64 count = qMin<qint64>(maxBytes, m_input.size());
    if (count <= 0)
        return 0;
    std::memcpy(buffer, m_input.constData(), size_t(count));
    m_input.remove(0, count);
    return count;
}

qint64 FakeSerialDevice::bytesQueued() const {
    if (!m_open)
        return 0;
    const qint64 now = m_queued;
    m_queued = qMax<qint64>(0, m_queued - m_drainPerQuery);
    return now;
}

void FakeSerialDevice::drain(qint64 bytes) {
    const qint64 before = m_queued;
    m_queued = qMax<qint64>(0, m_queued - (bytes < 0 ? m_drainPerQuery : bytes));
    if (m_queued < before)
        emit bytesWritten();
}

void FakeSerialDevice::purge() {
    if (!m_open)
        return;
    m_input.clear();
    m_queued = 0;
    ++m_purges;
    m_log.append(QStringLiteral("PURGE"));
}

void FakeSerialDevice::feed(const QByteArray& bytes) {
    if (!m_open || bytes.isEmpty())
        return;
    m_input.append(bytes);
    emit readyRead();
}

void FakeSerialDevice::vanish(const QString& message) {
    if (!m_open)
        return;
    m_open = false;
    m_input.clear();
    m_queued = 0;
    m_error = message;
    m_log.append(QStringLiteral("LOST"));
    emit lost(message);
}

void FakeSerialDevice::setModemInputs(const std::optional<ModemInputs>& inputs) {
    const bool changed = inputs != m_modemInputs;
    m_modemInputs = inputs;
    if (changed && m_open)
        emit modemInputsChanged();
}

void FakeSerialDevice::clearRecord() {
    m_written.clear();
    m_writes.clear();
    m_log.clear();
    m_purges = 0;
}
