#include "text/OutputPath.h"

#include "text/FileNameCodec.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool IsDescriptorName(const QString& path) {
    return OutputPath::descriptorOf(path) >= 0;
}

// The folder a new file of this name goes to, as the system holds it.
QByteArray FolderOf(const QByteArray& name) {
    const qsizetype slash = name.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : name.left(slash);
}

QByteArray LastPart(const QByteArray& name) {
    return name.mid(name.lastIndexOf('/') + 1);
}

// While a file is replaced the new one is named ".<name>.<13 characters>.tmp" next to it
// (AtomicFileWriter): that name must fit as well.
constexpr qsizetype kHiddenNameExtra = 19;

bool NameTooLong(const QByteArray& folder, const QByteArray& name) {
    const long nameMax = ::pathconf(folder.constData(), _PC_NAME_MAX);
    return LastPart(name).size() + kHiddenNameExtra > (nameMax > 0 ? nameMax : NAME_MAX) ||
           folder.size() + LastPart(name).size() + kHiddenNameExtra + 1 >= PATH_MAX;
}

OutputPath TooLong(const QString& path) {
    return OutputPath::refused(path,
                               QStringLiteral("cannot write %1: %2")
                                   .arg(path, QString::fromLocal8Bit(std::strerror(ENAMETOOLONG))));
}

} // namespace

int OutputPath::descriptorOf(const QString& path) {
    if (path == QLatin1String("/dev/stdout"))
        return 1;
    if (path == QLatin1String("/dev/stderr"))
        return 2;
    for (const QLatin1StringView folder :
         {QLatin1StringView("/dev/fd/"), QLatin1StringView("/proc/self/fd/")}) {
        if (!path.startsWith(folder))
            continue;
        bool ok = false;
        const int fd = path.mid(folder.size()).toInt(&ok);
        return ok && fd >= 0 ? fd : -1;
    }
    return -1;
}

OutputPath OutputPath::refused(const QString& path, const QString& problem) {
    return {Kind::Refused, path, problem};
}

OutputPath OutputPath::examine(const QString& path) {
    if (path == QLatin1String("-"))
        return {Kind::StandardOutput, path};
    const std::optional<QByteArray> systemName = FileNameCodec::systemName(path);
    if (!systemName || systemName->isEmpty())
        return {Kind::Refused, path, QStringLiteral("%1: %2").arg(path, SystemReason(EINVAL))};
    const QByteArray name = *systemName;
    struct stat info {};
    if (::stat(name.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return {Kind::Refused, path, QStringLiteral("%1 is a folder").arg(path)};
        if (const int fd = descriptorOf(path); fd >= 0) {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
                return {Kind::Refused, path,
                        QStringLiteral("cannot write %1: %2")
                            .arg(path, SystemReason(flags < 0 ? errno : EBADF))};
            return {Kind::Stream, path};
        }
        if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
            if (::access(name.constData(), W_OK) != 0)
                return {Kind::Refused, path,
                        QStringLiteral("cannot write %1: %2").arg(path, SystemReason(errno))};
            return {Kind::Stream, path};
        }
        if (!S_ISREG(info.st_mode))
            return {
                Kind::Refused, path,
                QStringLiteral("%1 is neither a file, a FIFO nor a character device").arg(path)};
        // The file is replaced in its own folder: the folder of the file a link leads to.
        QByteArray target = name;
        if (char* resolved = ::realpath(name.constData(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
        const QByteArray folder = FolderOf(target);
        if (::access(folder.constData(), W_OK | X_OK) != 0)
            return {Kind::Refused, path,
                    QStringLiteral("cannot replace %1 in %2: %3")
                        .arg(path, FileNameCodec::decode(folder), SystemReason(errno))};
        if (NameTooLong(folder, target))
            return TooLong(path);
        return {Kind::File, path};
    }
    const int statError = errno;
    if (statError != ENOENT || IsDescriptorName(path))
        return {Kind::Refused, path,
                QStringLiteral("cannot write %1: %2").arg(path, SystemReason(statError))};
    // A new file (or one a dangling link names): its folder must take it.
    const QByteArray folder = FolderOf(name);
    struct stat folderInfo {};
    if (::stat(folder.constData(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode))
        return {Kind::Refused, path,
                QStringLiteral("no folder %1").arg(FileNameCodec::decode(folder))};
    if (::access(folder.constData(), W_OK | X_OK) != 0)
        return {Kind::Refused, path,
                QStringLiteral("cannot write in %1: %2")
                    .arg(FileNameCodec::decode(folder), SystemReason(errno))};
    if (NameTooLong(folder, name))
        return TooLong(path);
    return {Kind::File, path};
}
