#include "device/naming/PortIdentity.h"

#include "device/network/NetworkAddress.h"
#include "text/FileNameCodec.h"

#include <QDir>
#include <QHostAddress>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

QString AbsolutePath(const QString& path) {
    if (path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);
    char* folder = ::getcwd(nullptr, 0);
    const QString base = folder ? FileNameCodec::decode(folder) : QDir::currentPath();
    std::free(folder);
    return QDir::cleanPath(base + QLatin1Char('/') + path);
}

QString FileKey(const QString& path) {
    const std::optional<QByteArray> name = FileNameCodec::systemName(path);
    if (!name)
        return QStringLiteral("name ") + path; // no file has it
    struct stat info {};
    if (::stat(name->constData(), &info) != 0)
        return QStringLiteral("path ") + AbsolutePath(path);
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return QStringLiteral("device %1:%2").arg(major(info.st_rdev)).arg(minor(info.st_rdev));
    return QStringLiteral("inode %1:%2").arg(quint64(info.st_dev)).arg(quint64(info.st_ino));
}

// A host as a connection reaches it: an address in its usual form, a name in lower case without
// a final dot.
QString HostKey(const QString& host) {
    const QHostAddress address(host);
    if (!address.isNull())
        return address.toString();
    QString name = host.toLower();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name;
}

QString ListenerText(const PortIdentity& port) {
    return QStringLiteral("TCP port %1 (%2)")
        .arg(port.port)
        .arg(port.everyAddress ? QStringLiteral("every IPv%1 address").arg(port.family) : port.key);
}

} // namespace

PortIdentity PortIdentity::of(const QString& devicePath, int number) {
    PortIdentity identity;
    identity.number = number;
    if (devicePath.isEmpty())
        return identity;
    if (!LooksLikeNetworkAddress(devicePath)) {
        identity.kind = Kind::File;
        identity.key = FileKey(devicePath);
        return identity;
    }
    const std::optional<NetworkAddress> address = ParseNetworkAddress(devicePath);
    if (!address) {
        identity.kind = Kind::File;
        identity.key = QStringLiteral("name ") + devicePath.trimmed();
        return identity;
    }
    if (!address->isListening()) {
        identity.kind = Kind::Client;
        identity.key = QStringLiteral("%1:%2").arg(HostKey(address->host)).arg(address->port);
        return identity;
    }
    const QHostAddress host(address->host);
    identity.kind = Kind::Listener;
    identity.port = address->port;
    identity.family = host.protocol() == QAbstractSocket::IPv6Protocol ? 6 : 4;
    identity.everyAddress =
        host == QHostAddress(QHostAddress::AnyIPv4) || host == QHostAddress(QHostAddress::AnyIPv6);
    identity.key = host.toString();
    return identity;
}

bool PortIdentity::clashesWith(const PortIdentity& other, QString* shared) const {
    QString what;
    if (number > 0 && number == other.number) {
        what = QStringLiteral("COM%1").arg(number);
    } else if (kind != other.kind || kind == Kind::None) {
        return false;
    } else if (kind == Kind::Listener) {
        if (port == 0 || port != other.port || family != other.family ||
            (key != other.key && !everyAddress && !other.everyAddress))
            return false;
        what = ListenerText(everyAddress ? *this : other);
    } else if (key != other.key) {
        return false;
    } else {
        what = kind == Kind::Client ? QStringLiteral("the host %1").arg(key) : key;
    }
    if (shared)
        *shared = what;
    return true;
}
