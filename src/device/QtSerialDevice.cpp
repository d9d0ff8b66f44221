#include "device/QtSerialDevice.h"

#include <QDeadlineTimer>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <utility>

std::unique_ptr<SerialDevice> SerialDevice::createSystemDevice() {
    return std::make_unique<QtSerialDevice>();
}

QtSerialDevice::QtSerialDevice(QObject* parent) : SerialDevice(parent) {
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    connect(&m_port, &QSerialPort::readyRead, this, &SerialDevice::readyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &QtSerialDevice::onErrorOccurred);
}

QtSerialDevice::~QtSerialDevice() {
    close();
}

bool QtSerialDevice::open(const QString& path) {
    if (m_port.isOpen())
        return false;
    // The port opens as 8N1 (a pty refuses anything else), then the requested frame is tried.
    const QSerialPort::DataBits dataBits = m_port.dataBits();
    const QSerialPort::Parity parity = m_port.parity();
    const QSerialPort::StopBits stopBits = m_port.stopBits();
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    m_port.setPortName(path);

    m_opening = true;
    const bool opened = m_port.open(QIODevice::ReadWrite);
    m_opening = false;
    if (!opened) {
        m_lastError = m_port.errorString();
        m_port.clearError();
        m_port.setDataBits(dataBits);
        m_port.setParity(parity);
        m_port.setStopBits(stopBits);
        return false;
    }
    m_lastError.clear();
    m_pendingLoss.clear();
    m_errorsHandled = 0;
    settle(m_port.setDataBits(dataBits));
    settle(m_port.setParity(parity));
    settle(m_port.setStopBits(stopBits));
    settle(m_port.setRequestToSend(false));
    settle(m_port.setDataTerminalReady(false));
    return m_port.isOpen();
}

void QtSerialDevice::close() {
    if (!m_port.isOpen() || m_closing)
        return;
    m_closing = true;
    m_port.close();
    m_port.clearError();
    m_closing = false;
}

bool QtSerialDevice::isOpen() const {
    return m_port.isOpen();
}

QString QtSerialDevice::errorString() const {
    return m_lastError;
}

bool QtSerialDevice::setBaudRate(qint32 baud) {
    return settle(m_port.setBaudRate(baud));
}

bool QtSerialDevice::setDataBits(int bits) {
    if (bits < QSerialPort::Data5 || bits > QSerialPort::Data8)
        return false;
    return settle(m_port.setDataBits(static_cast<QSerialPort::DataBits>(bits)));
}

bool QtSerialDevice::setStopBits(int bits) {
    if (bits != 1 && bits != 2)
        return false;
    return settle(m_port.setStopBits(bits == 1 ? QSerialPort::OneStop : QSerialPort::TwoStop));
}

bool QtSerialDevice::setParity(SerialParity parity) {
    switch (parity) {
    case SerialParity::Even:
        return settle(m_port.setParity(QSerialPort::EvenParity));
    case SerialParity::Odd:
        return settle(m_port.setParity(QSerialPort::OddParity));
    case SerialParity::None:
        break;
    }
    return settle(m_port.setParity(QSerialPort::NoParity));
}

bool QtSerialDevice::setRts(bool on) {
    return m_port.isOpen() && settle(m_port.setRequestToSend(on));
}

bool QtSerialDevice::setDtr(bool on) {
    return m_port.isOpen() && settle(m_port.setDataTerminalReady(on));
}

// The bytes go straight to the device while the kernel takes them: QSerialPort's own write only
// buffers them and sends them from a write notification, which costs two wake-ups of the event
// loop and a poll for every write. Bytes still left over from an earlier write go out first;
// then, and for bytes the kernel has not taken when the time is up, QSerialPort's buffer takes
// over, so nothing given to a write is dropped.
qint64 QtSerialDevice::write(const QByteArray& bytes, int timeoutMs) {
    if (!m_port.isOpen() || bytes.isEmpty())
        return 0;
    const QDeadlineTimer deadline(qMax(0, timeoutMs));
    const qint64 direct = m_port.bytesToWrite() == 0 ? writeDirect(bytes, deadline) : 0;
    if (direct == bytes.size() || !m_port.isOpen())
        return direct;
    return direct + writeBuffered(bytes.mid(direct), deadline);
}

// Writes to the descriptor, waiting with poll while the kernel's queue is full; returns what the
// kernel took before the time was up or the device failed.
qint64 QtSerialDevice::writeDirect(const QByteArray& bytes, const QDeadlineTimer& deadline) {
    const int fd = static_cast<int>(m_port.handle());
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            if (n < 0 && deviceIsGone())
                handleLoss(lossMessage());
            return done;
        }
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, int(qMax<qint64>(0, deadline.remainingTime())));
        if (ready == 0 || (ready < 0 && errno != EINTR))
            return done;
    }
    return done;
}

// QSerialPort only buffers a write, and waitForBytesWritten returns after each chunk the kernel
// took, so the write waits chunk by chunk until the buffer is empty or the time is up. Bytes the
// kernel has not taken by then stay queued and still go out; they count in bytesQueued().
qint64 QtSerialDevice::writeBuffered(const QByteArray& bytes, const QDeadlineTimer& deadline) {
    if (m_port.write(bytes) != bytes.size()) {
        settle(false);
        return 0;
    }
    m_writing = true;
    while (m_port.isOpen() && m_port.bytesToWrite() > 0 && m_pendingLoss.isEmpty() &&
           !deadline.hasExpired()) {
        if (!m_port.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
    }
    m_writing = false;
    const qint64 left = m_port.isOpen() ? qMin<qint64>(m_port.bytesToWrite(), bytes.size()) : 0;
    if (!m_pendingLoss.isEmpty()) {
        // A copy: handleLoss empties m_pendingLoss before it reports the message.
        const QString message = std::exchange(m_pendingLoss, QString());
        handleLoss(message);
        return bytes.size() - left;
    }
    settle(true);
    return bytes.size() - left;
}

qint64 QtSerialDevice::bytesAvailable() const {
    return m_port.isOpen() ? m_port.bytesAvailable() : 0;
}

qint64 QtSerialDevice::read(char* buffer, qint64 maxBytes) {
    if (!m_port.isOpen() || maxBytes <= 0)
        return 0;
    return m_port.read(buffer, maxBytes);
}

qint64 QtSerialDevice::bytesQueued() const {
    if (!m_port.isOpen())
        return 0;
    return m_port.bytesToWrite() + kernelOutputQueue();
}

qint64 QtSerialDevice::kernelOutputQueue() const {
    int queued = 0;
    if (::ioctl(m_port.handle(), TIOCOUTQ, &queued) == -1)
        return 0;
    return qMax(0, queued);
}

void QtSerialDevice::purge() {
    if (m_port.isOpen())
        settle(m_port.clear(QSerialPort::AllDirections));
}

bool QtSerialDevice::settle(bool ok) {
    if (m_port.isOpen() && m_port.error() != QSerialPort::NoError)
        m_port.clearError();
    return ok;
}

// A device that is gone answers every read with an error, and QSerialPort keeps trying as long as
// the port is open; so the port is closed right here, before the next event can come round.
void QtSerialDevice::onErrorOccurred(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError)
        return;
    ++m_errorsHandled;
    if (m_opening || m_closing || !m_port.isOpen())
        return;
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    if (deviceIsGone()) {
        handleLoss(lossMessage());
        return;
    }
    // A read that found nothing: the event loop's read notification came after a write's wait
    // had already taken the bytes in. QSerialPort stops watching the device after such a read;
    // setting its read buffer size makes it watch again.
    m_port.clearError();
    m_port.setReadBufferSize(m_port.readBufferSize());
}

// A device that vanished (a hung-up tty: adapter unplugged, pty master closed) reports a hang-up
// or an error on poll and refuses its settings.
bool QtSerialDevice::deviceIsGone() const {
    pollfd p{static_cast<int>(m_port.handle()), POLLIN, 0};
    if (::poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return true;
    termios settings{};
    return ::tcgetattr(m_port.handle(), &settings) == -1;
}

// A hung-up tty answers a read with end of file, and QSerialPort then reports whatever errno
// happened to hold. Asking the device for its settings gives the real reason.
QString QtSerialDevice::lossMessage() const {
    termios settings{};
    if (::tcgetattr(m_port.handle(), &settings) == -1)
        return QString::fromLocal8Bit(std::strerror(errno));
    return m_port.errorString();
}

void QtSerialDevice::handleLoss(const QString& message) {
    if (m_writing) {
        if (m_pendingLoss.isEmpty())
            m_pendingLoss = message;
        return;
    }
    m_pendingLoss.clear();
    if (!m_port.isOpen())
        return;
    m_lastError = message;
    close();
    emit lost(message);
}
