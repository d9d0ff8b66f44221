#include "text/LocalFile.h"

#include "text/FileNameCodec.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool StatOf(const QString& path, struct stat* info) {
    const std::optional<QByteArray> name = FileNameCodec::systemName(path);
    return name && !name->isEmpty() && ::stat(name->constData(), info) == 0;
}

} // namespace

namespace LocalFile {

bool exists(const QString& path) {
    struct stat info {};
    return StatOf(path, &info);
}

bool isFile(const QString& path) {
    struct stat info {};
    return StatOf(path, &info) && S_ISREG(info.st_mode);
}

bool isDir(const QString& path) {
    struct stat info {};
    return StatOf(path, &info) && S_ISDIR(info.st_mode);
}

bool open(QFile& file, const QString& path, QIODevice::OpenMode mode, QString* error) {
    int flags = O_CLOEXEC;
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
        flags |= O_RDWR;
    else if (mode & QIODevice::WriteOnly)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (mode & QIODevice::WriteOnly) {
        flags |= O_CREAT;
        if (mode & QIODevice::Append)
            flags |= O_APPEND;
        else if ((mode & QIODevice::Truncate) || !(mode & QIODevice::ReadOnly))
            flags |= O_TRUNC;
    }
    const std::optional<QByteArray> name = FileNameCodec::systemName(path);
    const int fd = name ? ::open(name->constData(), flags, 0666) : -1;
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(name ? errno : EINVAL));
        return false;
    }
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace LocalFile
