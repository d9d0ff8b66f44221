#include "cli/SignalWatcher.h"

#include <QSocketNotifier>
#include <cerrno>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {
    const sigset_t set = TerminationSignals();
    if (pthread_sigmask(SIG_BLOCK, &set, &m_previousMask) != 0)
        return;
    m_fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_fd < 0) {
        pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::readSignals);
}

SignalWatcher::~SignalWatcher() {
    if (m_fd < 0)
        return;
    delete m_notifier;
    ::close(m_fd);
    pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
}

void SignalWatcher::readSignals() {
    signalfd_siginfo info{};
    while (true) {
        const ssize_t n = ::read(m_fd, &info, sizeof info);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != static_cast<ssize_t>(sizeof info))
            return;
        emit terminationRequested(static_cast<int>(info.ssi_signo));
    }
}
