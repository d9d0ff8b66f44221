#pragma once

#include <QList>
#include <QString>
#include <functional>

// A serial device the system reports, with the USB serial number of its adapter (empty for a
// device without one: a built-in port, a pty).
struct SerialDeviceEntry {
    QString path;
    QString serialNumber;
};

// The serial devices of the system as they are now.
using SerialDeviceScan = std::function<QList<SerialDeviceEntry>()>;

// What tells an opened device again when it returns after it vanished (a USB adapter pulled and
// plugged in again): the path it was opened by and the USB serial number it had then.
struct DeviceIdentity {
    QString path;
    QString serialNumber;

    // The identity of the device at path: the serial number of the scanned device that is the
    // same file (the path itself, or where a link such as /dev/serial/by-id/... points).
    static DeviceIdentity of(const QString& path, const SerialDeviceScan& scan);

    // Where the device is now: its path when that exists again, else the path of a scanned device
    // with the same serial number; empty while it is not back. The scan runs only when the path
    // does not exist and there is a serial number to look for.
    QString locate(const SerialDeviceScan& scan) const;
};

// The system's serial devices through Qt's port enumeration (udev/sysfs).
QList<SerialDeviceEntry> ScanSystemSerialDevices();
