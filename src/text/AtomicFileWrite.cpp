#include "text/AtomicFileWrite.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// QSaveFile is not used here: in Qt 6.4 it commits a truncated file when the final flush is cut
// short (a file size limit, a full disk), which would destroy the old file.

namespace {

constexpr int kTemporaryNameAttempts = 100;

bool Fail(QString* errorText, int error) {
    if (errorText)
        *errorText = QString::fromLocal8Bit(std::strerror(error));
    return false;
}

// The file the bytes finally go to: the target of a symbolic link, else the path itself.
QString ResolvedTarget(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink()) {
        const QString canonical = info.canonicalFilePath();
        return canonical.isEmpty() ? info.symLinkTarget() : canonical;
    }
    return info.absoluteFilePath();
}

int CreateTemporary(const QString& target, QByteArray* temporaryName) {
    const QFileInfo info(target);
    const QString stem = info.absolutePath() + QStringLiteral("/.") + info.fileName();
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        const QString suffix = QString::number(QRandomGenerator::global()->generate(), 36);
        *temporaryName =
            (stem + QStringLiteral(".") + suffix + QStringLiteral(".tmp")).toLocal8Bit();
        const int fd =
            ::open(temporaryName->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// Writes, syncs and closes the new file; on failure errno holds the reason.
bool FillTemporary(int fd, const QByteArray& bytes, const QByteArray& target) {
    struct stat old {};
    bool ok = true;
    if (::stat(target.constData(), &old) == 0)
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    ok = ok && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    const int error = errno;
    if (::close(fd) != 0 && ok)
        return false;
    errno = error;
    return ok;
}

void SyncFolder(const QString& target) {
    const int fd = ::open(QFileInfo(target).absolutePath().toLocal8Bit().constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* errorText) {
    const QString target = ResolvedTarget(path);
    const QByteArray targetName = target.toLocal8Bit();
    QByteArray temporaryName;
    const int fd = CreateTemporary(target, &temporaryName);
    if (fd < 0)
        return Fail(errorText, errno);
    if (!FillTemporary(fd, bytes, targetName) ||
        ::rename(temporaryName.constData(), targetName.constData()) != 0) {
        const int error = errno;
        ::unlink(temporaryName.constData());
        return Fail(errorText, error);
    }
    SyncFolder(target);
    return true;
}
