#include "DncPort.h"

#include "device/PosixSerialDevice.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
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
    m_fd = -1;
    m_slaveFd = -1;
    m_isPty = false;
    m_slavePath.clear();
}

bool DncPort::hasModemLines() const {
    int lines = 0;
    return m_fd >= 0 && !m_isPty && ioctl(m_fd, TIOCMGET, &lines) == 0;
}

bool DncPort::cts() const {
    int lines = 0;
    if (m_fd < 0 || ioctl(m_fd, TIOCMGET, &lines) != 0)
        return false;
    return (lines & TIOCM_CTS) != 0;
}

int DncPort::outputQueued() const {
    int queued = 0;
    if (m_fd < 0 || ioctl(m_fd, TIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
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
        return (p.revents & POLLHUP) ? -1 : 0;
    return n;
}

ssize_t DncPort::writeSome(const unsigned char* data, size_t size, int timeoutMs) {
    if (m_fd < 0)
        return -1;
    pollfd p{m_fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (ready == 0)
        return 0;
    const ssize_t n = ::write(m_fd, data, size);
    if (n < 0)
        return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    return n;
}

void DncPort::waitForRoomOrInput(int timeoutMs) {
    if (m_fd < 0)
        return;
    pollfd p{m_fd, POLLIN | POLLOUT, 0};
    ::poll(&p, 1, timeoutMs);
}

void DncPort::drain() {
    if (m_fd >= 0 && !m_isPty)
        tcdrain(m_fd);
}
