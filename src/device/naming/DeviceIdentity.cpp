#include "device/naming/DeviceIdentity.h"

#include <QFileInfo>
#include <QSerialPortInfo>

namespace {

QString CanonicalOrAsIs(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

DeviceIdentity DeviceIdentity::of(const QString& path, const SerialDeviceScan& scan) {
    DeviceIdentity identity{path, QString()};
    if (path.isEmpty() || !scan)
        return identity;
    const QString canonical = CanonicalOrAsIs(path);
    for (const SerialDeviceEntry& device : scan()) {
        if (device.path == path || CanonicalOrAsIs(device.path) == canonical) {
            identity.serialNumber = device.serialNumber;
            break;
        }
    }
    return identity;
}

QString DeviceIdentity::locate(const SerialDeviceScan& scan) const {
    if (!path.isEmpty() && QFileInfo::exists(path))
        return path;
    if (serialNumber.isEmpty() || !scan)
        return QString();
    for (const SerialDeviceEntry& device : scan()) {
        if (device.serialNumber == serialNumber)
            return device.path;
    }
    return QString();
}

QList<SerialDeviceEntry> ScanSystemSerialDevices() {
    QList<SerialDeviceEntry> devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        devices.append({info.systemLocation(), info.serialNumber().trimmed()});
    return devices;
}
