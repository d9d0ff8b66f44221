#pragma once

#include "device/naming/ConfiguredPortsFile.h"
#include "device/naming/PortListProvider.h"

#include <QList>
#include <QMap>
#include <QString>
#include <optional>

// A serial device the system reports: its path and, when it has one, its description.
struct DetectedSerialDevice {
    QString path;        // "/dev/ttyUSB0"
    QString description; // "FT232R USB UART"; may be empty
};

// The ports of this machine: those the [Ports] section of the settings file names and the serial
// devices the system reports (udev/sysfs, without phantom 8250 ports), each as COMn by the fixed
// numbering rule, ordered by number. A [Ports] entry wins over a detected device with the same
// number, and a device that [Ports] names is listed only under its configured number.
class LinuxPortListProvider : public PortListProvider {
public:
    // Reads [Ports] from the settings file (again when it changed) and asks the system for its
    // serial devices, at every call of ports().
    explicit LinuxPortListProvider(QString settingsFilePath);
    // Fixed inputs.
    LinuxPortListProvider(const QMap<int, QString>& configured,
                          const QList<DetectedSerialDevice>& detected);

    QList<PortRecord> ports() const override;

    static QList<PortRecord> Merge(const QMap<int, QString>& configured,
                                   const QList<DetectedSerialDevice>& detected);
    // The serial devices the system reports now.
    static QList<DetectedSerialDevice> DetectSerialDevices();

private:
    std::optional<ConfiguredPortsFile> m_settings; // none: the fixed inputs below
    QList<PortRecord> m_fixed;
};
