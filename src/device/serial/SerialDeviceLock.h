#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QLockFile;

// The lock files that keep a serial device to one program while it is open, by whatever name it
// was opened.
//
// lock() takes, in this order (the same for every name of one device, so two openers meet at
// the first):
// 1. LCK..device-<major>-<minor>: the device itself, by its device number: the same file for
//    /dev/serial/by-id/..., a link of one's own and /dev/ttyUSB0;
// 2. the lock file programs built on QSerialPort (and the FSSTND/UUCP convention of minicom and
//    others) take for the device's own path with links resolved: LCK..ttyUSB0, LCK..pts_3;
// 3. the one QSerialPort takes for the name as it was given, when that differs (a tool built on
//    QSerialPort that opened the same link sees the device busy).
// Then it looks for live lock files of other programs that name the same device otherwise (an
// older program that locked only the name it was given, another link): any of them makes the
// device busy too. All in the first lock directory that can be used (lockFilePath()); a file
// whose process is gone is taken over. QLockFile's format: the process id on the first line.
//
// findHolder() names the process that holds a device from the live lock files of every lock
// directory, whatever they are called: for a device the system refuses as busy (TIOCEXCL) while
// no lock file of lock()'s names was taken.
class SerialDeviceLock {
public:
    enum class Result { Locked, Busy, Failed };

    SerialDeviceLock();
    ~SerialDeviceLock();
    SerialDeviceLock(const SerialDeviceLock&) = delete;
    SerialDeviceLock& operator=(const SerialDeviceLock&) = delete;

    // Busy: holderProcessId() is the holder when known. Failed: a lock file could not be made
    // (errorString()). A device no lock directory can serve is Locked with no file.
    Result lock(const QString& devicePath);
    void unlock();
    qint64 holderProcessId() const { return m_holder; }

    // The lock files of a device, in the order lock() takes them (those of a device that cannot be
    // found: only the names).
    static QStringList lockFilePaths(const QString& devicePath);
    // The lock file QSerialPort makes for a name: without "/dev/", '/' as '_', after "LCK..", in
    // the first lock directory that can be read and either holds that file already or can be
    // written. Empty when there is none.
    static QString nameLockFilePath(const QString& devicePath);
    // The lock files this lock holds.
    QStringList lockedFiles() const;

    // The process that holds the device by a live lock file of any name, other than the files
    // `own` (this lock's); 0 when none is found.
    static qint64 findHolder(const QString& devicePath, const QStringList& own = {});

private:
    std::vector<std::unique_ptr<QLockFile>> m_locks;
    qint64 m_holder = 0;
};
