#include "support/PtyPair.h"

#include "device/serial/PosixSerialDevice.h"
#include "device/serial/SerialDeviceLock.h"

#include <QFile>
#include <QList>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

// A pty's number is handed out again as soon as its master closes, while a test (in this or
// another process) that had the old slave open may still hold its lock file until it notices the
// hang-up. A pty whose lock file exists is kept open (so it is not handed out again at once) until
// a free one is found, then closed.
PtyPair::PtyPair() {
    constexpr int kAttempts = 32;
    QList<int> putAside;
    for (int i = 0; i < kAttempts && m_master < 0; ++i) {
        char name[256] = {};
        termios raw{};
        cfmakeraw(&raw);
        int master = -1;
        int slave = -1;
        if (::openpty(&master, &slave, name, &raw, nullptr) != 0)
            break;
        const QString path = QString::fromLocal8Bit(name);
        // A pty a live process holds by its lock file stays theirs; the lock of a process that
        // died (a killed run) is taken over, as the port does.
        if (SerialDeviceLock::findHolder(path) != 0) {
            putAside << master << slave;
            continue;
        }
        m_master = master;
        m_slave = slave;
        m_slavePath = path;
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    for (int fd : putAside)
        ::close(fd);
}

PtyPair::~PtyPair() {
    closeMaster();
}

bool PtyPair::writeMaster(const QByteArray& bytes) {
    qint64 done = 0;
    while (m_master >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd fd{m_master, POLLOUT, 0};
            ::poll(&fd, 1, 100);
        } else {
            return false;
        }
    }
    return done == bytes.size();
}

QByteArray PtyPair::readMaster(int count, int timeoutMs) {
    QByteArray result;
    char buffer[4096];
    while (m_master >= 0 && result.size() < count) {
        pollfd fd{m_master, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0)
            break;
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0)
            result.append(buffer, n);
        else if (!(n < 0 && (errno == EAGAIN || errno == EINTR)))
            break;
    }
    return result;
}

void PtyPair::closeMaster() {
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_master = m_slave = -1;
}
