#include "text/OutputWriter.h"

#include "text/FileNameCodec.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// Writes all of bytes to fd with SIGPIPE held back: a reader that has gone gives EPIPE, and the
// signal it raised is taken away before it is let through again. 0 or the system's error.
int WriteAll(int fd, QByteArrayView bytes) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    int error = 0;
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (written == 0) {
            error = EIO;
            break;
        }
        data += written;
        left -= written;
    }
    if (error == EPIPE && !sigismember(&before, SIGPIPE)) {
        const timespec now{0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return error;
}

} // namespace

OutputWriter::OutputWriter(const OutputPath& path, StreamWrite standardOutput,
                           AtomicFileWriter::Links links)
    : m_path(path), m_standardOutput(std::move(standardOutput)) {
    if (m_path.kind() == OutputPath::Kind::File)
        m_file.emplace(m_path.path(), AtomicFileWriter::Naming::UnnamedWhenPossible, links);
}

OutputWriter::~OutputWriter() {
    closeStream();
}

bool OutputWriter::failWith(int error) {
    fail(QString::fromLocal8Bit(std::strerror(error)));
    return false;
}

void OutputWriter::fail(const QString& reason) {
    if (!m_failed)
        m_errorText = reason;
    m_failed = true;
    if (m_file)
        m_file->fail(reason);
    closeStream();
}

void OutputWriter::closeStream() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool OutputWriter::open() {
    switch (m_path.kind()) {
    case OutputPath::Kind::Refused:
        fail(m_path.problem());
        return false;
    case OutputPath::Kind::StandardOutput:
        if (!m_standardOutput)
            m_fd = ::dup(STDOUT_FILENO);
        return m_standardOutput || m_fd >= 0 || failWith(errno);
    case OutputPath::Kind::File:
        if (m_file->open())
            return true;
        fail(m_file->errorText());
        return false;
    case OutputPath::Kind::Stream: {
        if (const int fd = OutputPath::descriptorOf(m_path.path()); fd >= 0) {
            m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            return m_fd >= 0 || failWith(errno);
        }
        const std::optional<QByteArray> name = FileNameCodec::systemName(m_path.path());
        if (!name)
            return failWith(EINVAL);
        do {
            m_fd = ::open(name->constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        } while (m_fd < 0 && errno == EINTR);
        return m_fd >= 0 || failWith(errno);
    }
    }
    return false;
}

bool OutputWriter::write(QByteArrayView bytes) {
    if (m_failed)
        return false;
    if (m_file) {
        if (m_file->write(bytes))
            return true;
        fail(m_file->errorText());
        return false;
    }
    if (m_fd < 0 && m_standardOutput) {
        if (m_standardOutput(bytes))
            return true;
        return failWith(EIO);
    }
    if (m_fd < 0)
        return failWith(EBADF);
    const int error = WriteAll(m_fd, bytes);
    return error == 0 || failWith(error);
}

bool OutputWriter::commit() {
    if (m_failed)
        return false;
    if (m_file) {
        if (m_file->commit())
            return true;
        fail(m_file->errorText());
        return false;
    }
    if (m_fd >= 0) {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0 && errno != EINTR)
            return failWith(errno);
    }
    return true;
}
