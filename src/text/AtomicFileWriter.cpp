#include "text/AtomicFileWriter.h"

#include "text/FileNameCodec.h"

#include <QDir>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kHiddenNameAttempts = 100;
constexpr int kRandomDigits = 13; // a 64-bit number in base 36
constexpr QByteArrayView kHiddenSuffix(".tmp");

// The path made absolute against the current folder, without "." and ".." parts. Bytes of the
// folder's name that are no UTF-8 are kept (FileNameCodec), which QDir::currentPath() would not.
QString AbsolutePath(const QString& path) {
    if (path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);
    char* folder = ::getcwd(nullptr, 0);
    const QString base = folder ? FileNameCodec::decode(folder) : QDir::currentPath();
    std::free(folder);
    return QDir::cleanPath(base + QLatin1Char('/') + path);
}

// The file a path names: the file a symbolic link leads to (where it leads when it leads nowhere
// yet), else the path itself.
QString ResolvedTarget(const QString& path) {
    const QString absolute = AbsolutePath(path);
    const QByteArray name = FileNameCodec::encode(absolute);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
        return absolute;
    if (char* resolved = ::realpath(name.constData(), nullptr)) {
        const QString canonical = FileNameCodec::decode(resolved);
        std::free(resolved);
        return canonical;
    }
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(name.constData(), target.data(), size_t(target.size()));
    if (length <= 0)
        return absolute;
    target.truncate(length);
    const QString text = FileNameCodec::decode(target);
    if (text.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(text);
    return QDir::cleanPath(absolute.left(absolute.lastIndexOf(QLatin1Char('/')) + 1) + text);
}

// The last part of an absolute path.
QString FileNamePart(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The folder of an absolute path ("/" for a file at the root).
QString FolderPart(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QByteArray HiddenPrefix(const QByteArray& fileName) {
    return '.' + fileName + '.';
}

QByteArray RandomHiddenName(const QByteArray& folder, const QByteArray& fileName) {
    const QByteArray digits = QByteArray::number(QRandomGenerator::global()->generate64(), 36)
                                  .rightJustified(kRandomDigits, '0');
    return folder + '/' + HiddenPrefix(fileName) + digits + kHiddenSuffix.toByteArray();
}

// ".<fileName>.<1 to 13 of 0-9 a-z>.tmp": the hidden name of a new file for that target, as this
// program gives it now (13 digits) and as it gave it before (up to 7).
bool IsHiddenNameOf(QByteArrayView entry, const QByteArray& fileName) {
    const QByteArray prefix = HiddenPrefix(fileName);
    if (!entry.startsWith(prefix) || !entry.endsWith(kHiddenSuffix))
        return false;
    const qsizetype digits = entry.size() - prefix.size() - kHiddenSuffix.size();
    if (digits < 1 || digits > kRandomDigits)
        return false;
    const QByteArrayView middle = entry.sliced(prefix.size(), digits);
    return std::all_of(middle.begin(), middle.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// Removes the hidden files of the target that no writer holds any more: a writer keeps its file
// locked until it is renamed or removed, and a killed writer's lock ends with it.
void RemoveStaleHiddenFiles(const QByteArray& folder, const QByteArray& fileName) {
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    const int folderFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsHiddenNameOf(QByteArrayView(entry->d_name), fileName))
            continue;
        const int fd =
            ::openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(folderFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

void SyncFolder(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

AtomicFileWriter::AtomicFileWriter(const QString& path, Naming naming, Links links)
    : m_target(!FileNameCodec::systemName(path) ? path
               : links == Links::Follow         ? ResolvedTarget(path)
                                                : AbsolutePath(path)),
      m_naming(naming), m_links(links), m_nameHoldsNul(!FileNameCodec::systemName(path)) {
    m_targetName = FileNameCodec::encode(m_target);
    m_folderName = FileNameCodec::encode(FolderPart(m_target));
}

AtomicFileWriter::~AtomicFileWriter() {
    discard();
}

bool AtomicFileWriter::failWith(int error) {
    fail(QString::fromLocal8Bit(std::strerror(error)));
    return false;
}

void AtomicFileWriter::fail(const QString& reason) {
    if (!m_failed)
        m_errorText = reason;
    m_failed = true;
    discard();
}

void AtomicFileWriter::discard() {
    if (m_fd >= 0) {
        if (!m_hiddenName.isEmpty())
            ::unlink(m_hiddenName.constData());
        ::close(m_fd);
    }
    m_fd = -1;
    m_hiddenName.clear();
}

bool AtomicFileWriter::createUnnamed() {
    m_fd = ::open(m_folderName.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    return m_fd >= 0;
}

bool AtomicFileWriter::createHidden() {
    const QByteArray fileName = FileNameCodec::encode(FileNamePart(m_target));
    int error = EEXIST;
    for (int attempt = 0; attempt < kHiddenNameAttempts && error == EEXIST; ++attempt) {
        m_hiddenName = RandomHiddenName(m_folderName, fileName);
        m_fd = ::open(m_hiddenName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd >= 0)
            return true;
        error = errno;
    }
    m_hiddenName.clear();
    errno = error;
    return false;
}

bool AtomicFileWriter::open() {
    discard();
    m_failed = false;
    m_errorText.clear();
    if (m_nameHoldsNul)
        return failWith(EINVAL);
    RemoveStaleHiddenFiles(m_folderName, FileNameCodec::encode(FileNamePart(m_target)));

    bool created = false;
    if (m_naming == Naming::UnnamedWhenPossible && ::access("/proc/self/fd", X_OK) == 0) {
        created = createUnnamed();
        // Without O_TMPFILE in the kernel or the file system: a hidden name from the start.
        const bool unsupported = !created && (errno == EOPNOTSUPP || errno == EISDIR ||
                                              errno == EINVAL || errno == ENOSYS);
        if (!created && !unsupported)
            return failWith(errno);
    }
    if (!created && !createHidden())
        return failWith(errno);
    ::flock(m_fd, LOCK_EX);

    struct stat old {};
    const int found = m_links == Links::Follow ? ::stat(m_targetName.constData(), &old)
                                               : ::lstat(m_targetName.constData(), &old);
    if (found == 0 && S_ISREG(old.st_mode) && ::fchmod(m_fd, old.st_mode & 07777) != 0)
        return failWith(errno);
    return true;
}

bool AtomicFileWriter::write(QByteArrayView bytes) {
    if (m_failed || m_fd < 0)
        return false;
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return failWith(errno);
        }
        if (written == 0)
            return failWith(EIO);
        data += written;
        left -= written;
    }
    return true;
}

bool AtomicFileWriter::nameUnnamed() {
    const QByteArray fileName = FileNameCodec::encode(FileNamePart(m_target));
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
    for (int attempt = 0; attempt < kHiddenNameAttempts; ++attempt) {
        const QByteArray name = RandomHiddenName(m_folderName, fileName);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) ==
            0) {
            m_hiddenName = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

bool AtomicFileWriter::commit() {
    if (m_failed || m_fd < 0)
        return false;
    if (::fsync(m_fd) != 0)
        return failWith(errno);
    if (m_hiddenName.isEmpty() && !nameUnnamed())
        return failWith(errno);
    if (::rename(m_hiddenName.constData(), m_targetName.constData()) != 0)
        return failWith(errno);
    // The new file is in place and on disk: closing it can no longer lose it.
    m_hiddenName.clear();
    ::close(m_fd);
    m_fd = -1;
    SyncFolder(m_folderName);
    return true;
}
