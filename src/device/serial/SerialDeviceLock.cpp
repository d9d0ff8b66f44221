#include "device/serial/SerialDeviceLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr const char* kLockDirectories[] = {"/var/lock",         "/etc/locks", "/var/spool/locks",
                                            "/var/spool/uucp",   "/tmp",       "/var/tmp",
                                            "/var/lock/lockdev", "/run/lock"};

// A lock file's first line holds its process id (QLockFile, FSSTND's "%10d\n"); the oldest
// programs wrote it as 4 binary bytes.
constexpr qint64 kLockHeadBytes = 128;

// The file `name` in the first lock directory that can be read and either holds it already or
// can be written.
QString LockPathIn(const QString& name) {
    for (const char* directory : kLockDirectories) {
        const QString path = QLatin1String(directory) + QLatin1Char('/') + name;
        const QFileInfo info{QString::fromLatin1(directory)};
        if (info.isReadable() && (QFile::exists(path) || info.isWritable()))
            return path;
    }
    return QString();
}

// The character device at path (links followed).
bool DeviceNumber(const QString& path, dev_t* number) {
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 ||
        !S_ISCHR(info.st_mode))
        return false;
    *number = info.st_rdev;
    return true;
}

QString DeviceLockName(dev_t number) {
    return QStringLiteral("LCK..device-%1-%2").arg(major(number)).arg(minor(number));
}

qint64 ReadLockProcessId(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray head = file.read(kLockHeadBytes);
    bool ok = false;
    const qint64 pid = head.left(head.indexOf('\n')).trimmed().toLongLong(&ok);
    if (ok)
        return pid;
    if (head.size() == 4) {
        qint32 binary = 0;
        std::memcpy(&binary, head.constData(), 4);
        return binary;
    }
    return 0;
}

// The names of the lock files in a directory (LCK..*, LK.*). Read with readdir(): a busy port
// directory holds thousands of them, and a shop opens a thousand ports, each of which looks.
QStringList LockFileNames(const char* directory) {
    QStringList names;
    DIR* folder = ::opendir(directory);
    if (folder == nullptr)
        return names;
    while (const dirent* entry = ::readdir(folder)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, "LCK..", 5) == 0 || std::strncmp(name, "LK.", 3) == 0)
            names.append(QFile::decodeName(name));
    }
    ::closedir(folder);
    return names;
}

bool ProcessIsAlive(qint64 pid) {
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

enum class LockNames { ThisDevice, OtherDevice, Unknown };

// Which device a lock file's name says it is of: ours by the number, lockdev's
// LK.<fs>.<major>.<minor>, or the FSSTND/QSerialPort name of a path ('/' written as '_') that
// leads to a device. A name that leads to no device (a link whose name had '_' of its own)
// tells nothing.
LockNames DeviceOfLock(const QString& name, dev_t device) {
    const auto compare = [device](unsigned int major_, unsigned int minor_) {
        return major_ == major(device) && minor_ == minor(device) ? LockNames::ThisDevice
                                                                  : LockNames::OtherDevice;
    };
    if (name.startsWith(QLatin1String("LCK..device-"))) {
        const QStringList parts = name.mid(12).split(QLatin1Char('-'));
        if (parts.size() == 2)
            return compare(parts.at(0).toUInt(), parts.at(1).toUInt());
    }
    if (name.startsWith(QLatin1String("LK."))) {
        const QStringList parts = name.split(QLatin1Char('.'));
        if (parts.size() == 4)
            return compare(parts.at(2).toUInt(), parts.at(3).toUInt());
    }
    if (!name.startsWith(QLatin1String("LCK..")))
        return LockNames::Unknown;
    const QString rest = name.mid(5);
    QString slashes = rest;
    slashes.replace(QLatin1Char('_'), QLatin1Char('/'));
    // The first of these ways to read the name that leads to a device decides ('_' for '/'
    // first: "pts_3" is /dev/pts/3).
    QStringList candidates{QStringLiteral("/dev/") + slashes, QStringLiteral("/dev/") + rest,
                           slashes, rest};
    candidates.removeDuplicates();
    for (const QString& candidate : std::as_const(candidates)) {
        dev_t number = 0;
        if (DeviceNumber(candidate, &number))
            return number == device ? LockNames::ThisDevice : LockNames::OtherDevice;
    }
    return LockNames::Unknown;
}

// Whether the process has the device open (only where this user may look at its open files).
bool ProcessHasDevice(qint64 pid, dev_t device) {
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        dev_t number = 0;
        if (DeviceNumber(folder + QLatin1Char('/') + entry, &number) && number == device)
            return true;
    }
    return false;
}

} // namespace

SerialDeviceLock::SerialDeviceLock() = default;

SerialDeviceLock::~SerialDeviceLock() {
    unlock();
}

QString SerialDeviceLock::nameLockFilePath(const QString& devicePath) {
    QString name = devicePath.startsWith(QLatin1String("/dev/")) ? devicePath.mid(5) : devicePath;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return LockPathIn(QLatin1String("LCK..") + name);
}

QStringList SerialDeviceLock::lockFilePaths(const QString& devicePath) {
    QStringList paths;
    dev_t number = 0;
    if (DeviceNumber(devicePath, &number))
        paths << LockPathIn(DeviceLockName(number));
    const QString resolved = QFileInfo(devicePath).canonicalFilePath();
    if (!resolved.isEmpty())
        paths << nameLockFilePath(resolved);
    paths << nameLockFilePath(devicePath);
    paths.removeAll(QString());
    paths.removeDuplicates();
    return paths;
}

SerialDeviceLock::Result SerialDeviceLock::lock(const QString& devicePath) {
    unlock();
    m_holder = 0;
    for (const QString& path : lockFilePaths(devicePath)) {
        auto lock = std::make_unique<QLockFile>(path);
        // A lock whose process is gone is taken over; a live holder keeps the file locked
        // (flock), which also refuses a second open from this same process.
        if (lock->tryLock(0)) {
            m_locks.push_back(std::move(lock));
            continue;
        }
        const bool busy = lock->error() == QLockFile::LockFailedError;
        if (busy) {
            qint64 pid = 0;
            QString hostName;
            QString appName;
            if (lock->getLockInfo(&pid, &hostName, &appName) && pid > 0)
                m_holder = pid;
        }
        unlock();
        return busy ? Result::Busy : Result::Failed;
    }
    // Another program may hold the device by a lock file of a name of its own.
    if (const qint64 holder = findHolder(devicePath, lockedFiles()); holder > 0) {
        unlock();
        m_holder = holder;
        return Result::Busy;
    }
    return Result::Locked;
}

QStringList SerialDeviceLock::lockedFiles() const {
    QStringList files;
    for (const auto& lock : m_locks)
        files << lock->fileName();
    return files;
}

void SerialDeviceLock::unlock() {
    m_locks.clear(); // each removes its file
}

// A live lock file (not one of ours) counts when its name leads to the device, or, where its name
// leads nowhere, when its process has the device open (which this user may see only of its own
// processes, and root of all). Another lock in this same process counts too: a QSerialPort that
// opened the device by another name.
qint64 SerialDeviceLock::findHolder(const QString& devicePath, const QStringList& own) {
    dev_t device = 0;
    if (!DeviceNumber(devicePath, &device))
        return 0;
    // By the file itself: /var/lock is a link to /run/lock on many systems.
    QStringList ownFiles;
    for (const QString& path : own)
        ownFiles << QFileInfo(path).canonicalFilePath();
    // Each directory once: /var/lock is often /run/lock.
    QList<std::pair<dev_t, ino_t>> seen;
    for (const char* directory : kLockDirectories) {
        struct stat folder {};
        if (::stat(directory, &folder) != 0 || !S_ISDIR(folder.st_mode) ||
            seen.contains(std::pair{folder.st_dev, folder.st_ino}))
            continue;
        seen.append({folder.st_dev, folder.st_ino});
        for (const QString& name : LockFileNames(directory)) {
            const LockNames names = DeviceOfLock(name, device);
            if (names == LockNames::OtherDevice)
                continue;
            const QString path = QLatin1String(directory) + QLatin1Char('/') + name;
            if (ownFiles.contains(QFileInfo(path).canonicalFilePath()))
                continue;
            const qint64 pid = ReadLockProcessId(path);
            if (!ProcessIsAlive(pid))
                continue;
            if (names == LockNames::ThisDevice || ProcessHasDevice(pid, device))
                return pid;
        }
    }
    return 0;
}
