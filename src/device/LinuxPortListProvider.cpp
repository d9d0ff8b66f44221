#include "device/LinuxPortListProvider.h"

#include "device/PortNames.h"

#include <QFileInfo>
#include <QSerialPortInfo>

namespace {

QString CanonicalOrAsIs(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

QString ComName(int number) {
    return QStringLiteral("COM") + QString::number(number);
}

} // namespace

LinuxPortListProvider::LinuxPortListProvider(const QString& settingsFilePath)
    : LinuxPortListProvider(ConfiguredPorts(settingsFilePath), DetectSerialDevices()) {}

LinuxPortListProvider::LinuxPortListProvider(const QMap<int, QString>& configured,
                                             const QList<DetectedSerialDevice>& detected) {
    QMap<QString, QString> descriptionByPath; // canonical path -> description
    for (const DetectedSerialDevice& device : detected)
        descriptionByPath.insert(CanonicalOrAsIs(device.path), device.description);

    QMap<QString, int> configuredNumberByPath;
    for (auto it = configured.cbegin(); it != configured.cend(); ++it) {
        const QString canonical = CanonicalOrAsIs(it.value());
        FPorts.insert(it.key(), Port{it.value(), descriptionByPath.value(canonical)});
        configuredNumberByPath.insert(canonical, it.key());
    }
    for (const DetectedSerialDevice& device : detected) {
        const int number = PortNumberForDevice(device.path);
        if (number <= 0 || FPorts.contains(number) ||
            configuredNumberByPath.contains(CanonicalOrAsIs(device.path)))
            continue;
        FPorts.insert(number, Port{device.path, device.description});
    }
}

QStringList LinuxPortListProvider::PortMap() const {
    QStringList names;
    for (auto it = FPorts.cbegin(); it != FPorts.cend(); ++it)
        names.append(ComName(it.key()));
    return names;
}

QStringList LinuxPortListProvider::GetFriendlyPortNames() const {
    QStringList entries;
    for (auto it = FPorts.cbegin(); it != FPorts.cend(); ++it) {
        const QString name = ComName(it.key());
        QString friendly = it->path;
        if (!it->description.isEmpty())
            friendly += QLatin1Char(' ') + it->description;
        entries.append(name + QStringLiteral(": = ") + friendly + QStringLiteral(" (") + name +
                       QLatin1Char(')'));
    }
    return entries;
}

QList<DetectedSerialDevice> LinuxPortListProvider::DetectSerialDevices() {
    QList<DetectedSerialDevice> devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        devices.append({info.systemLocation(), info.description().trimmed()});
    return devices;
}
