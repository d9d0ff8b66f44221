#pragma once

#include <QList>
#include <QMap>
#include <QString>

// Port numbers on Linux. Port n is the device the [Ports] section of the settings file names
// (COM7=/tmp/ttyV0, key matched without regard to case), or else by a fixed rule:
// ttyS<k> is COM k+1, ttyUSB<k> COM 33+k, ttyACM<k> COM 65+k (k from 0 to 31).

class IniFile;

// The [Ports] section read into number -> device path (keys that are not COMn are ignored).
QMap<int, QString> ConfiguredPorts(const QString& iniFilePath);
// The same from a settings file already read (start-up reads it once for everything).
QMap<int, QString> ConfiguredPorts(const IniFile& settings);

// The device path of port n: the configured one, else the fixed rule's /dev path (which may not
// exist). Empty for a number the rule does not cover.
QString DevicePathForPort(int portNumber, const QMap<int, QString>& configured);

// The COM number of a device path or name by the fixed rule (ttyS0 -> 1), or 0 when it has none.
int PortNumberForDevice(const QString& pathOrName);
