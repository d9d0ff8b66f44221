#include "device/serial/DeviceAccessHint.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned int kOwnerReadWrite = S_IRUSR | S_IWUSR;
constexpr unsigned int kGroupReadWrite = S_IRGRP | S_IWGRP;

QString UserName(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

QString GroupName(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

bool SessionHasGroup(gid_t gid) {
    if (::getegid() == gid)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[std::size_t(i)] == gid)
            return true;
    }
    return false;
}

bool DatabaseHasMember(gid_t gid, uid_t uid) {
    const passwd* user = ::getpwuid(uid);
    if (!user)
        return false;
    if (user->pw_gid == gid)
        return true;
    const QByteArray name(user->pw_name);
    const group* entry = ::getgrgid(gid);
    if (!entry)
        return false;
    for (char** member = entry->gr_mem; member && *member; ++member) {
        if (name == *member)
            return true;
    }
    return false;
}

// The kernel's name of the device (for a udev rule): ttyUSB0, ttyS3.
QString KernelName(const QString& path) {
    return QFileInfo(path).fileName();
}

} // namespace

QString DeviceAccessHint::modeText(unsigned int mode) {
    QString text;
    text += S_ISCHR(mode) ? QLatin1Char('c') : S_ISDIR(mode) ? QLatin1Char('d') : QLatin1Char('-');
    const char letters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        text += (mode & (0400u >> i)) ? QLatin1Char(letters[i]) : QLatin1Char('-');
    return text;
}

QString DeviceAccessHint::text(const Facts& f) {
    const QString what =
        QStringLiteral("%1 is %2 %3 %4").arg(f.path, modeText(f.mode), f.owner, f.group);
    if (f.userIsOwner && (f.mode & kOwnerReadWrite) != kOwnerReadWrite)
        return what +
               QStringLiteral(": its owner may not read and write it: chmod u+rw %1").arg(f.path);
    if (!f.groupIsRoots && (f.mode & kGroupReadWrite) == kGroupReadWrite) {
        if (f.groupInSession)
            return what + QStringLiteral(": the %1 group may, and this session has it: something "
                                         "else refuses (an ACL? getfacl %2)")
                              .arg(f.group, f.path);
        if (f.groupMember)
            return what + QStringLiteral(": %1 is in the %2 group, but not in this session yet: "
                                         "log in again")
                              .arg(f.user, f.group);
        return what + QStringLiteral(": the user needs the %1 group: sudo usermod -aG %1 %2, "
                                     "then log in again")
                          .arg(f.group, f.user);
    }
    if (f.path.startsWith(QLatin1String("/dev/pts/")))
        return what + QStringLiteral(": a pty belongs to whoever made it: run that program as "
                                     "%1, or give it to %1: sudo chown %1 %2")
                          .arg(f.user, f.path);
    QString hint =
        what + QStringLiteral(": only %1 may open it; a udev rule lets the dialout group in: "
                              "SUBSYSTEM==\"tty\", KERNEL==\"%2\", GROUP=\"dialout\", "
                              "MODE=\"0660\" in /etc/udev/rules.d/60-serial.rules, then sudo "
                              "udevadm trigger (until the next boot: sudo chgrp dialout %3; sudo "
                              "chmod g+rw %3)")
                   .arg(f.owner, KernelName(f.path), f.path);
    if (!f.dialoutMember)
        hint += QStringLiteral("; and the user needs the dialout group: sudo usermod -aG dialout "
                               "%1, then log in again")
                    .arg(f.user);
    return hint;
}

QString DeviceAccessHint::forDevice(const QString& path) {
    if (path.isEmpty() || ::geteuid() == 0)
        return QString();
    const QByteArray name = QFile::encodeName(path);
    if (::access(name.constData(), R_OK | W_OK) == 0 || errno != EACCES)
        return QString();
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return QString();
    const QString resolved = QFileInfo(path).canonicalFilePath();
    Facts facts;
    facts.path = resolved.isEmpty() ? path : resolved;
    facts.owner = UserName(info.st_uid);
    facts.group = GroupName(info.st_gid);
    facts.mode = info.st_mode;
    facts.groupIsRoots = info.st_gid == 0;
    facts.user = UserName(::geteuid());
    facts.userIsOwner = info.st_uid == ::geteuid();
    facts.groupInSession = SessionHasGroup(info.st_gid);
    facts.groupMember = DatabaseHasMember(info.st_gid, ::geteuid());
    const group* dialout = ::getgrnam("dialout");
    facts.dialoutMember = dialout && DatabaseHasMember(dialout->gr_gid, ::geteuid());
    return text(facts);
}
