#include "device/serial/PosixSerialDevice.h"

#include "device/serial/LineSpeed.h"

#include <QFile>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr qint32 kBaudRates[] = {1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};

// The frame bits a device may refuse; compared after every change.
constexpr tcflag_t kFrameFlags = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

// Output below this size is not worth moving to the front of the output queue.
constexpr qint64 kCompactOutputBytes = 64 * 1024;

QString SystemMessage(int errorNumber) {
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

bool IsSupportedBaudRate(qint32 baud) {
    for (qint32 rate : kBaudRates) {
        if (rate == baud)
            return true;
    }
    return false;
}

// A driver may report the rate it really produces rather than the one asked for; a difference a
// UART tolerates (2 %) still counts as honoured.
bool IsCloseEnough(qint32 actual, qint32 wanted) {
    return actual > 0 && qAbs(qint64(actual) - wanted) * 100 <= qint64(wanted) * 2;
}

tcflag_t SizeFlag(int bits) {
    switch (bits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

// Bytes with a parity error are passed on as received (no checking, no marking), as before.
void SetParity(termios& settings, SerialParity parity) {
    settings.c_iflag &= ~(INPCK | PARMRK);
    settings.c_iflag |= IGNPAR;
    settings.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    if (parity == SerialParity::Even)
        settings.c_cflag |= PARENB;
    else if (parity == SerialParity::Odd)
        settings.c_cflag |= PARENB | PARODD;
}

// Changes the device's settings by `edit` and reads them back. tcsetattr succeeds when any part
// of a change was carried out (a pty quietly keeps 8 data bits and no parity), so only the read
// back tells; a change the device did not take exactly is undone.
template <typename Edit> bool ChangeSettings(int fd, Edit edit) {
    termios before{};
    if (::tcgetattr(fd, &before) == -1)
        return false;
    termios wanted = before;
    edit(wanted);
    if (::tcsetattr(fd, TCSANOW, &wanted) == -1)
        return false;
    termios now{};
    if (::tcgetattr(fd, &now) == -1)
        return false;
    if ((now.c_cflag & kFrameFlags) == (wanted.c_cflag & kFrameFlags))
        return true;
    ::tcsetattr(fd, TCSANOW, &before);
    return false;
}

// The device numbers of pty slaves: Unix98 ptys (136 to 143) and the old BSD ones (3).
bool IsPtySlave(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) == -1 || !S_ISCHR(info.st_mode))
        return false;
    const unsigned int kind = major(info.st_rdev);
    return (kind >= 136 && kind <= 143) || kind == 3;
}

ModemInputs InputsOf(int lines) {
    return ModemInputs{(lines & TIOCM_CTS) != 0, (lines & TIOCM_DSR) != 0, (lines & TIOCM_CAR) != 0,
                       (lines & TIOCM_RNG) != 0};
}

} // namespace

QString PosixSerialDevice::lockFilePath(const QString& devicePath) {
    return SerialDeviceLock::nameLockFilePath(devicePath);
}

QStringList PosixSerialDevice::lockFilePaths(const QString& devicePath) {
    return SerialDeviceLock::lockFilePaths(devicePath);
}

PosixSerialDevice::PosixSerialDevice(QObject* parent) : SerialDevice(parent) {
    m_readNotifier.setParent(this);
    m_writeNotifier.setParent(this);
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    connect(&m_readNotifier, &QSocketNotifier::activated, this, &PosixSerialDevice::onReadable);
    connect(&m_writeNotifier, &QSocketNotifier::activated, this, &PosixSerialDevice::onWritable);
    m_modemPoll.setParent(this);
    m_modemPoll.setInterval(kModemPollMs);
    m_modemPoll.setTimerType(Qt::PreciseTimer);
    connect(&m_modemPoll, &QTimer::timeout, this, &PosixSerialDevice::pollModemInputs);
}

PosixSerialDevice::~PosixSerialDevice() {
    close();
}

// The lock file first: when another program holds the device, its process id is known.
bool PosixSerialDevice::open(const QString& path) {
    if (isOpen())
        return false;
    m_busyProcessId = 0;
    m_error.clear();
    m_pendingLoss.clear();
    if (!lockDevice(path))
        return false;
    if (!openDescriptor(path)) {
        m_lock.unlock();
        return false;
    }
    m_wakeUps = 0;
    m_input.reserve(int(qMin<qint64>(m_readBufferLimit, kDefaultReadBufferLimit)));
    // Opened as 8N1; now the stored rate and frame, each on its own, so that a part the device
    // refuses (a pty: 7 data bits, parity) leaves the rest in force and the port open.
    SetLineSpeed(m_fd, m_baud);
    ChangeSettings(m_fd,
                   [this](termios& s) { s.c_cflag = (s.c_cflag & ~CSIZE) | SizeFlag(m_dataBits); });
    ChangeSettings(m_fd, [this](termios& s) { SetParity(s, m_parity); });
    ChangeSettings(m_fd, [this](termios& s) {
        if (m_stopBits == 2)
            s.c_cflag |= CSTOPB;
        else
            s.c_cflag &= ~CSTOPB;
    });
    setModemLine(TIOCM_RTS, false);
    setModemLine(TIOCM_DTR, false);
    m_readNotifier.setSocket(m_fd);
    m_writeNotifier.setSocket(m_fd);
    updateReadNotifier();
    m_isPty = IsPtySlave(m_fd);
    m_lastModemInputs = modemInputs();
    if (m_lastModemInputs)
        m_modemPoll.start();
    return true;
}

bool PosixSerialDevice::lockDevice(const QString& path) {
    switch (m_lock.lock(path)) {
    case SerialDeviceLock::Result::Locked:
        return true;
    case SerialDeviceLock::Result::Busy:
        m_busyProcessId = m_lock.holderProcessId();
        m_error = SystemMessage(EBUSY);
        return false;
    case SerialDeviceLock::Result::Failed:
        break;
    }
    m_error = SystemMessage(EACCES);
    return false;
}

bool PosixSerialDevice::openDescriptor(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) {
        const int error = errno;
        m_error = SystemMessage(error);
        // EBUSY: another program holds it with TIOCEXCL, maybe locked under another name.
        if (error == EBUSY)
            m_busyProcessId = SerialDeviceLock::findHolder(path, m_lock.lockedFiles());
        return false;
    }
    // Refuses further opens by programs that take no lock file (root is not refused).
    ::ioctl(fd, TIOCEXCL);
    termios settings{};
    if (::tcgetattr(fd, &settings) == -1) {
        m_error = SystemMessage(errno);
        ::close(fd);
        return false;
    }
    ::cfmakeraw(&settings); // 8 data bits, no parity
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~(CRTSCTS | CSTOPB);
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    SetParity(settings, SerialParity::None);
    // A read completes with one byte. With O_NONBLOCK a read of an empty queue then fails with
    // EAGAIN, so a read that returns 0 means a hang-up and nothing else.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &settings) == -1) {
        m_error = SystemMessage(errno);
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void PosixSerialDevice::close() {
    if (isOpen())
        releaseDevice();
}

void PosixSerialDevice::releaseDevice() {
    m_modemPoll.stop();
    m_lastModemInputs.reset();
    m_isPty = false;
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    if (m_fd >= 0) {
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
        m_fd = -1;
    }
    m_lock.unlock(); // removes the lock files
    m_input = QByteArray();
    m_inputStart = 0;
    m_output = QByteArray();
    m_outputStart = 0;
}

bool PosixSerialDevice::setBaudRate(qint32 baud) {
    if (!IsSupportedBaudRate(baud))
        return false;
    if (!isOpen()) {
        m_baud = baud;
        return true;
    }
    const qint32 before = LineSpeed(m_fd);
    if (SetLineSpeed(m_fd, baud) && IsCloseEnough(LineSpeed(m_fd), baud)) {
        m_baud = baud;
        return true;
    }
    if (before > 0)
        SetLineSpeed(m_fd, before);
    return false;
}

bool PosixSerialDevice::setDataBits(int bits) {
    if (bits < 5 || bits > 8)
        return false;
    if (isOpen() && !ChangeSettings(m_fd, [bits](termios& s) {
            s.c_cflag = (s.c_cflag & ~CSIZE) | SizeFlag(bits);
        }))
        return false;
    m_dataBits = bits;
    return true;
}

bool PosixSerialDevice::setStopBits(int bits) {
    if (bits != 1 && bits != 2)
        return false;
    if (isOpen() && !ChangeSettings(m_fd, [bits](termios& s) {
            if (bits == 2)
                s.c_cflag |= CSTOPB;
            else
                s.c_cflag &= ~CSTOPB;
        }))
        return false;
    m_stopBits = bits;
    return true;
}

bool PosixSerialDevice::setParity(SerialParity parity) {
    if (isOpen() && !ChangeSettings(m_fd, [parity](termios& s) { SetParity(s, parity); }))
        return false;
    m_parity = parity;
    return true;
}

bool PosixSerialDevice::setRts(bool on) {
    return isOpen() && setModemLine(TIOCM_RTS, on);
}

bool PosixSerialDevice::setDtr(bool on) {
    return isOpen() && setModemLine(TIOCM_DTR, on);
}

// A line the driver reports in a different state afterwards was not honoured either.
bool PosixSerialDevice::setModemLine(int line, bool on) {
    int bits = line;
    if (::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bits) == -1)
        return false;
    const int lines = modemLines();
    return lines < 0 || ((lines & line) != 0) == on;
}

// The modem lines, or -1 when the device has none (a pty).
int PosixSerialDevice::modemLines() const {
    int lines = 0;
    if (!isOpen() || ::ioctl(m_fd, TIOCMGET, &lines) == -1)
        return -1;
    return lines;
}

std::optional<ModemInputs> PosixSerialDevice::modemInputs() const {
    const int lines = modemLines();
    if (lines < 0)
        return std::nullopt;
    return InputsOf(lines);
}

// A read that fails now (the device is going) is left to the read and write paths to report.
void PosixSerialDevice::pollModemInputs() {
    const std::optional<ModemInputs> now = modemInputs();
    if (!now || now == m_lastModemInputs)
        return;
    m_lastModemInputs = now;
    emit modemInputsChanged();
}

qint64 PosixSerialDevice::write(const QByteArray& bytes) {
    const qint64 taken = writeBytes(bytes);
    reportLoss();
    return taken;
}

// Bytes left over from earlier writes go first; then this write's bytes straight from the caller,
// and what the kernel has not taken joins the output queue.
qint64 PosixSerialDevice::writeBytes(const QByteArray& bytes) {
    if (!isOpen() || bytes.isEmpty())
        return 0;
    if (queuedOutput() > 0) {
        dropSentOutput(sendToKernel(m_output.constData() + m_outputStart, queuedOutput()));
        if (!isOpen())
            return 0;
        if (queuedOutput() > 0) {
            m_output.append(bytes);
            return bytes.size();
        }
    }
    const qint64 sent = sendToKernel(bytes.constData(), bytes.size());
    if (!isOpen())
        return sent;
    if (sent < bytes.size()) {
        m_output.append(bytes.constData() + sent, bytes.size() - sent);
        m_writeNotifier.setEnabled(true);
    }
    return bytes.size();
}

// Writes until every byte went, the kernel's queue is full or the device failed. Returns the bytes
// the kernel took.
qint64 PosixSerialDevice::sendToKernel(const char* data, qint64 size) {
    qint64 done = 0;
    while (done < size && isOpen()) {
        const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
        if (n > 0) {
            done += n;
            continue;
        }
        const int error = n < 0 ? errno : 0;
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK)
            checkLoss(error);
        break;
    }
    return done;
}

void PosixSerialDevice::dropSentOutput(qint64 sent) {
    if (!isOpen())
        return;
    m_outputStart += sent;
    if (m_outputStart >= m_output.size()) {
        m_output.resize(0);
        m_outputStart = 0;
        m_writeNotifier.setEnabled(false);
    } else if (m_outputStart >= kCompactOutputBytes && m_outputStart * 2 >= m_output.size()) {
        m_output.remove(0, m_outputStart);
        m_outputStart = 0;
    }
}

void PosixSerialDevice::onWritable() {
    if (!isOpen())
        return;
    ++m_wakeUps;
    const qint64 sent = sendToKernel(m_output.constData() + m_outputStart, queuedOutput());
    dropSentOutput(sent);
    if (!reportLoss() && sent > 0)
        emit bytesWritten();
}

// Takes one read's worth of what the kernel has (up to the buffer's limit) and tells once; while
// bytes remain, the notification comes straight back. One read, not every byte waiting: the
// receiver frames each block it is told about with DC3 ... DC1 when the block is large, and a host
// that honours the DC3 then waits until the whole block is processed. With the kernel drained at
// each wake-up the blocks grew to the buffer's size, and READ over a pty ran at half the rate.
// A wake-up that finds nothing to read (EAGAIN) just returns: the notification fires again only
// when bytes arrive.
void PosixSerialDevice::pollInput() {
    if (isOpen() && bytesPending() > 0)
        onReadable();
}

void PosixSerialDevice::onReadable() {
    if (!isOpen())
        return;
    ++m_wakeUps;
    if (m_inputStart > 0) {
        m_input.remove(0, m_inputStart);
        m_inputStart = 0;
    }
    const qint64 room = m_readBufferLimit - m_input.size();
    if (room <= 0) {
        updateReadNotifier();
        return;
    }
    const qsizetype end = m_input.size();
    m_input.resize(end + room);
    ssize_t n = -1;
    do {
        n = ::read(m_fd, m_input.data() + end, size_t(room));
    } while (n < 0 && errno == EINTR);
    const int error = n < 0 ? errno : 0;
    m_input.resize(end + qMax<ssize_t>(0, n));
    if (n <= 0 && error != EAGAIN && error != EWOULDBLOCK && checkLoss(error)) {
        reportLoss();
        return;
    }
    updateReadNotifier();
    if (n > 0)
        emit readyRead();
}

qint64 PosixSerialDevice::read(char* buffer, qint64 maxBytes) {
    if (!isOpen() || buffer == nullptr || maxBytes <= 0)
        return 0;
    const qint64 count = qMin(maxBytes, bytesAvailable());
    if (count > 0) {
        std::memcpy(buffer, m_input.constData() + m_inputStart, size_t(count));
        m_inputStart += count;
        if (m_inputStart == m_input.size()) {
            m_input.resize(0);
            m_inputStart = 0;
        }
    }
    updateReadNotifier();
    return count;
}

// The read notification is on while the input buffer has room: a full buffer leaves the bytes in
// the kernel, which then holds the sender back (flow control of the line, or a pty writer's wait).
void PosixSerialDevice::updateReadNotifier() {
    m_readNotifier.setEnabled(isOpen() && bytesAvailable() < m_readBufferLimit);
}

void PosixSerialDevice::setReadBufferLimit(qint64 bytes) {
    m_readBufferLimit = qMax<qint64>(1, bytes);
    updateReadNotifier();
}

qint64 PosixSerialDevice::bytesQueued() const {
    if (!isOpen())
        return 0;
    // A pty has no output queue of its own: TIOCOUTQ reads 0 there, so it is not asked (the punch
    // asks for every line).
    int kernel = 0;
    if (!m_isPty && ::ioctl(m_fd, TIOCOUTQ, &kernel) == -1)
        kernel = 0;
    return queuedOutput() + qMax(0, kernel);
}

qint64 PosixSerialDevice::bytesPending() const {
    int waiting = 0;
    if (!isOpen() || ::ioctl(m_fd, FIONREAD, &waiting) == -1)
        return 0;
    return qMax(0, waiting);
}

void PosixSerialDevice::purge() {
    if (!isOpen())
        return;
    ::tcflush(m_fd, TCIOFLUSH);
    m_input.resize(0);
    m_inputStart = 0;
    m_output.resize(0);
    m_outputStart = 0;
    m_writeNotifier.setEnabled(false);
    updateReadNotifier();
}

// A device that vanished (a hung-up tty: adapter unplugged, pty master closed) refuses its
// settings, and the system's reason for that is the message. A read or write that failed on a
// device that still answers is reported with its own error: such a device cannot be used, and
// leaving it open would only fail again at the next wake-up.
bool PosixSerialDevice::checkLoss(int errorNumber) {
    if (!isOpen())
        return true;
    QString message;
    termios settings{};
    if (::tcgetattr(m_fd, &settings) == -1) {
        message = SystemMessage(errno);
    } else if (errorNumber != 0) {
        message = SystemMessage(errorNumber);
    } else {
        // End of file while the settings still answer: gone only if poll reports a hang-up.
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0)
            return false;
        message = SystemMessage(EIO);
    }
    m_error = message;
    releaseDevice();
    m_pendingLoss = message;
    return true;
}

// lost() goes out once the operation that found the loss has finished with the device's state,
// so a handler that opens the device again finds it consistent.
bool PosixSerialDevice::reportLoss() {
    if (m_pendingLoss.isEmpty())
        return false;
    const QString message = std::exchange(m_pendingLoss, QString());
    emit lost(message);
    return true;
}
