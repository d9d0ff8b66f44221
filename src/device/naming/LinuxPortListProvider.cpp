#include "device/naming/LinuxPortListProvider.h"

#include "device/naming/PortNames.h"

#include <QFileInfo>
#include <QSerialPortInfo>

namespace {

QString CanonicalOrAsIs(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

LinuxPortListProvider::LinuxPortListProvider(QString settingsFilePath)
    : m_settings(std::in_place, std::move(settingsFilePath)) {}

LinuxPortListProvider::LinuxPortListProvider(const QMap<int, QString>& configured,
                                             const QList<DetectedSerialDevice>& detected)
    : m_fixed(Merge(configured, detected)) {}

QList<PortRecord> LinuxPortListProvider::ports() const {
    if (!m_settings)
        return m_fixed;
    return Merge(m_settings->ports(), DetectSerialDevices());
}

QList<PortRecord> LinuxPortListProvider::Merge(const QMap<int, QString>& configured,
                                               const QList<DetectedSerialDevice>& detected) {
    QMap<QString, QString> descriptionByPath; // canonical path -> description
    for (const DetectedSerialDevice& device : detected)
        descriptionByPath.insert(CanonicalOrAsIs(device.path), device.description);

    QMap<int, PortRecord> byNumber;
    QMap<QString, int> configuredNumberByPath;
    for (auto it = configured.cbegin(); it != configured.cend(); ++it) {
        const QString canonical = CanonicalOrAsIs(it.value());
        byNumber.insert(it.key(), PortRecord{it.key(), it.value(), descriptionByPath.value(canonical)});
        configuredNumberByPath.insert(canonical, it.key());
    }
    for (const DetectedSerialDevice& device : detected) {
        const int number = PortNumberForDevice(device.path);
        if (number <= 0 || byNumber.contains(number) ||
            configuredNumberByPath.contains(CanonicalOrAsIs(device.path)))
            continue;
        byNumber.insert(number, PortRecord{number, device.path, device.description});
    }
    return byNumber.values();
}

QList<DetectedSerialDevice> LinuxPortListProvider::DetectSerialDevices() {
    QList<DetectedSerialDevice> devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        devices.append({info.systemLocation(), info.description().trimmed()});
    return devices;
}
