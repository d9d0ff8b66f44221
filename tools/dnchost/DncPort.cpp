#include "DncPort.h"

#include "device/serial/PosixSerialDevice.h"

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

speed_t speedFor(int baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B0;
    }
}

bool makeRaw(int fd, int baud, std::string& error) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        error = std::strerror(errno);
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (baud != 0) {
        cfsetispeed(&tio, speedFor(baud));
        cfsetospeed(&tio, speedFor(baud));
    }
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

// RFC 2217's codes as a client sends them; the access server answers with + 100.
constexpr int kSetBaudRate = 1;
constexpr int kSetDataSize = 2;
constexpr int kSetParity = 3;
constexpr int kSetStopSize = 4;
constexpr int kSetControl = 5;
constexpr int kNotifyModemState = 7;
constexpr int kServerOffset = 100;
constexpr unsigned char kCtsBit = 0x10;

void noDelay(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

DncPort::~DncPort() {
    close();
}

bool DncPort::baudSupported(int baud) {
    return speedFor(baud) != B0;
}

bool DncPort::openDevice(const std::string& path, int baud, std::string& error) {
    close();
    if (baud != 0 && !baudSupported(baud)) {
        error = "unsupported baud rate " + std::to_string(baud);
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!makeRaw(fd, baud, error)) {
        error = path + ": " + error;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_isPty = false;
    return true;
}

// A pty's number is handed out again as soon as its master closes, while a program that had the
// old slave open may still hold its lock file until it notices the hang-up, and would then refuse
// the new pty as busy. A pty whose lock file exists is kept open (so it is not handed out again at
// once) until a free one is found, then closed.
bool DncPort::openPty(std::string& error) {
    close();
    constexpr int kAttempts = 32;
    std::vector<int> putAside;
    int master = -1;
    int slave = -1;
    char name[256] = {};
    for (int i = 0; i < kAttempts && master < 0; ++i) {
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            error = std::string("openpty: ") + std::strerror(errno);
            break;
        }
        if (QFile::exists(PosixSerialDevice::lockFilePath(QString::fromLocal8Bit(name)))) {
            putAside.push_back(master);
            putAside.push_back(slave);
            master = slave = -1;
        }
    }
    for (int fd : putAside)
        ::close(fd);
    if (master < 0) {
        if (error.empty())
            error = "openpty: every pty offered is locked";
        return false;
    }
    std::string ignored;
    makeRaw(slave, 0, ignored);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    m_fd = master;
    m_slaveFd = slave;
    m_isPty = true;
    m_slavePath = name;
    return true;
}

void DncPort::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_slaveFd >= 0)
        ::close(m_slaveFd);
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_fd = -1;
    m_slaveFd = -1;
    m_listenFd = -1;
    m_listenPort = 0;
    m_isPty = false;
    m_isSocket = false;
    m_slavePath.clear();
    m_telnet.reset();
    m_pendingOut.clear();
    m_cts = false;
    m_confirmedBaud = 0;
}

bool DncPort::openTcp(const std::string& host, int port, std::string& error, int timeoutMs) {
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = host + ": " + gai_strerror(rc);
        return false;
    }
    error = host + ":" + service + ": no address";
    for (addrinfo* a = found; a != nullptr && m_fd < 0; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int soError = ETIMEDOUT;
            if (::poll(&p, 1, timeoutMs) == 1) {
                socklen_t length = sizeof soError;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
            }
            rc = soError == 0 ? 0 : -1;
            errno = soError;
        }
        if (rc != 0) {
            error = host + ":" + service + ": " + std::strerror(errno);
            ::close(fd);
            continue;
        }
        noDelay(fd);
        m_fd = fd;
        m_isSocket = true;
    }
    ::freeaddrinfo(found);
    return m_fd >= 0;
}

bool DncPort::listenTcp(const std::string& address, int port, std::string& error) {
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = address + ": " + gai_strerror(rc);
        return false;
    }
    const int fd =
        ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    int on = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
        error = address + ":" + service + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        ::freeaddrinfo(found);
        return false;
    }
    ::freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    m_listenPort = bound.ss_family == AF_INET6
                       ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                       : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    m_listenFd = fd;
    return true;
}

bool DncPort::acceptTcp(int timeoutMs, std::string& error) {
    if (m_listenFd < 0) {
        error = "not listening";
        return false;
    }
    pollfd p{m_listenFd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready <= 0) {
        error = ready == 0 ? "nobody connected in time" : std::strerror(errno);
        return false;
    }
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    ::close(m_listenFd);
    m_listenFd = -1;
    noDelay(fd);
    m_fd = fd;
    m_isSocket = true;
    return true;
}

bool DncPort::useRfc2217(int baud, std::string& error) {
    if (!m_isSocket || m_fd < 0) {
        error = "RFC 2217 needs a TCP connection";
        return false;
    }
    m_telnet = std::make_unique<TelnetParser>();
    QByteArray greeting = m_telnet->openingNegotiation(true);
    QByteArray rate(4, '\0');
    qToBigEndian(quint32(baud > 0 ? baud : 9600), rate.data());
    greeting += TelnetParser::comPortCommand(kSetBaudRate, rate);
    greeting += TelnetParser::comPortCommand(kSetDataSize, QByteArray(1, char(8)));
    greeting += TelnetParser::comPortCommand(kSetParity, QByteArray(1, char(1)));   // none
    greeting += TelnetParser::comPortCommand(kSetStopSize, QByteArray(1, char(1))); // 1
    greeting += TelnetParser::comPortCommand(kSetControl, QByteArray(1, char(8)));  // DTR on
    greeting += TelnetParser::comPortCommand(kSetControl, QByteArray(1, char(11))); // RTS on
    if (!sendControl(greeting)) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool DncPort::setRts(bool on) {
    return m_telnet && sendControl(TelnetParser::comPortCommand(kSetControl,
                                                                QByteArray(1, char(on ? 11 : 12))));
}

bool DncPort::setDtr(bool on) {
    return m_telnet &&
           sendControl(TelnetParser::comPortCommand(kSetControl, QByteArray(1, char(on ? 8 : 9))));
}

// Telnet commands go out behind any data still waiting, whole.
bool DncPort::sendControl(const QByteArray& bytes) {
    m_pendingOut += bytes;
    for (int attempt = 0; attempt < 500 && !m_pendingOut.isEmpty(); ++attempt) {
        if (!flushPending())
            return false;
        if (!m_pendingOut.isEmpty()) {
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
    return m_pendingOut.isEmpty();
}

bool DncPort::flushPending() {
    while (!m_pendingOut.isEmpty()) {
        const ssize_t n =
            ::send(m_fd, m_pendingOut.constData(), size_t(m_pendingOut.size()), MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        m_pendingOut.remove(0, n);
    }
    return true;
}

// The access server's answers: NOTIFY-MODEMSTATE gives CTS, SET-BAUDRATE's echo the rate in force.
void DncPort::takeTelnet(const unsigned char* raw, size_t size, QByteArray& data) {
    TelnetParser::Output out;
    m_telnet->feed(reinterpret_cast<const char*>(raw), qint64(size), out);
    data = out.data;
    for (const TelnetParser::ComPortCommand& command : out.commands) {
        if (command.code == kNotifyModemState + kServerOffset && command.value.size() == 1)
            m_cts = (static_cast<unsigned char>(command.value.at(0)) & kCtsBit) != 0;
        else if (command.code == kSetBaudRate + kServerOffset && command.value.size() == 4)
            m_confirmedBaud = int(qFromBigEndian<quint32>(command.value.constData()));
    }
    if (!out.reply.isEmpty())
        sendControl(out.reply);
}

bool DncPort::hasModemLines() const {
    if (m_telnet)
        return true;
    int lines = 0;
    return m_fd >= 0 && !m_isPty && !m_isSocket && ioctl(m_fd, TIOCMGET, &lines) == 0;
}

bool DncPort::cts() const {
    if (m_telnet)
        return m_cts;
    int lines = 0;
    if (m_fd < 0 || ioctl(m_fd, TIOCMGET, &lines) != 0)
        return false;
    return (lines & TIOCM_CTS) != 0;
}

// On a socket: the bytes the system has not sent yet, and those waiting here. Not those sent and
// not yet acknowledged (TIOCOUTQ's count on a socket): they are on their way as a UART's sent
// bytes are, and waiting for their acknowledgement (which the peer may delay by 40 ms) before the
// next piece would pace the host by round trips instead of by Kavro's reading.
int DncPort::outputQueued() const {
    int queued = 0;
    if (m_fd < 0 || ioctl(m_fd, m_isSocket ? SIOCOUTQNSD : TIOCOUTQ, &queued) != 0)
        queued = 0;
    return queued + int(m_pendingOut.size());
}

ssize_t DncPort::readSome(unsigned char* buffer, size_t size, int timeoutMs) {
    if (m_fd < 0)
        return -1;
    pollfd p{m_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (ready == 0)
        return 0;
    const ssize_t n = ::read(m_fd, buffer, size);
    if (n < 0)
        return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    if (n == 0)
        return (m_isSocket || (p.revents & POLLHUP)) ? -1 : 0; // a socket's end of file: closed
    if (!m_telnet)
        return n;
    // Telnet data is never longer than the bytes it came in.
    QByteArray data;
    takeTelnet(buffer, size_t(n), data);
    if (m_telnet->failed())
        return -1;
    std::memcpy(buffer, data.constData(), size_t(data.size()));
    return data.size();
}

void DncPort::setPace(const DncFrame& frame) {
    m_characterNs = std::chrono::nanoseconds(
        1000000000LL * (1 + frame.dataBits + (frame.parity != 'N' ? 1 : 0) + frame.stopBits) /
        frame.baud);
    m_lineFreeAt = std::chrono::steady_clock::now();
}

int DncPort::pacedAhead() const {
    if (m_characterNs.count() <= 0)
        return 0;
    const auto ahead = m_lineFreeAt - std::chrono::steady_clock::now();
    return ahead.count() <= 0 ? 0 : int(ahead / m_characterNs) + 1;
}

int DncPort::msUntilRoom() const {
    if (pacedAhead() < kPacedAhead)
        return 0;
    const auto wait =
        m_lineFreeAt - (kPacedAhead - 1) * m_characterNs - std::chrono::steady_clock::now();
    return int(std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
}

ssize_t DncPort::writeSome(const unsigned char* data, size_t size, int timeoutMs) {
    if (m_fd < 0)
        return -1;
    if (m_characterNs.count() > 0 && !m_isSocket) {
        // Paced as a UART: at most kPacedAhead characters ahead of the line.
        if (pacedAhead() >= kPacedAhead) {
            if (timeoutMs <= 0)
                return 0;
            pollfd wait{m_fd, POLLIN, 0};
            ::poll(&wait, 1, std::min(timeoutMs, msUntilRoom()));
            if (pacedAhead() >= kPacedAhead)
                return 0;
        }
        size = std::min<size_t>(size, size_t(kPacedAhead - pacedAhead()));
        const auto now = std::chrono::steady_clock::now();
        m_lineFreeAt = std::max(m_lineFreeAt, now) + m_characterNs * qint64(size);
        timeoutMs = 0;
    }
    pollfd p{m_fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (ready == 0)
        return 0;
    if (m_isSocket) {
        if (!flushPending())
            return -1;
        if (!m_pendingOut.isEmpty())
            return 0;
        // Doubled 0xFF included: the caller's bytes are taken whole or not at all, and what the
        // socket leaves waits here for the next call.
        const QByteArray wire =
            m_telnet ? TelnetParser::escape(
                           QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)))
                     : QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
        const ssize_t n = ::send(m_fd, wire.constData(), size_t(wire.size()), MSG_NOSIGNAL);
        if (n < 0)
            return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
        if (!m_telnet)
            return n;
        m_pendingOut = wire.mid(n);
        return ssize_t(size);
    }
    if (m_lineModel) {
        // What the control's UART makes of the bytes goes out whole: the caller's bytes are taken
        // at once.
        const QByteArray carried = m_lineModel->carry(data, size);
        qsizetype done = 0;
        while (done < carried.size()) {
            const ssize_t n =
                ::write(m_fd, carried.constData() + done, size_t(carried.size() - done));
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return -1;
            if (n > 0)
                done += n;
            else
                waitForRoomOrInput(10);
        }
        return ssize_t(size);
    }
    const ssize_t n = ::write(m_fd, data, size);
    if (n < 0)
        return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    return n;
}

void DncPort::waitForRoomOrInput(int timeoutMs) {
    if (m_fd < 0)
        return;
    if (m_characterNs.count() > 0 && !m_isSocket && pacedAhead() >= kPacedAhead) {
        pollfd input{m_fd, POLLIN, 0};
        ::poll(&input, 1, std::min(timeoutMs, msUntilRoom()));
        return;
    }
    pollfd p{m_fd, POLLIN | POLLOUT, 0};
    ::poll(&p, 1, timeoutMs);
}

qint64 DncPort::discardOutput() {
    if (m_fd < 0 || m_isPty || m_isSocket)
        return 0;
    int queued = 0;
    if (ioctl(m_fd, TIOCOUTQ, &queued) != 0)
        queued = 0;
    tcflush(m_fd, TCOFLUSH);
    return std::max(0, queued);
}

void DncPort::drain() {
    if (m_fd >= 0 && m_isSocket) {
        sendControl(QByteArray());
        return;
    }
    if (m_fd >= 0 && !m_isPty)
        tcdrain(m_fd);
}
