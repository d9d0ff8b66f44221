#include "device/PortNames.h"

#include "text/IniFile.h"

#include <QRegularExpression>
#include <array>

namespace {

constexpr int kLowestPortNumber = 1;
constexpr int kHighestPortNumber = 255;
constexpr int kDevicesPerFamily = 32;

// The device families of the fixed rule: ttyS<k> is port k+1, and so on.
struct DeviceFamily {
    const char* name;
    int firstPortNumber;
};
constexpr std::array<DeviceFamily, 3> kDeviceFamilies{{
    {"ttyS", 1},
    {"ttyUSB", 33},
    {"ttyACM", 65},
}};

constexpr QLatin1StringView kPortsSection("Ports");

} // namespace

QMap<int, QString> ConfiguredPorts(const QString& iniFilePath) {
    const QRegularExpression comKey(QStringLiteral("^COM([0-9]{1,3})$"),
                                           QRegularExpression::CaseInsensitiveOption);
    const IniFile ini(iniFilePath);
    QMap<int, QString> ports;
    for (const QString& key : ini.ReadSectionKeys(kPortsSection)) {
        const QRegularExpressionMatch match = comKey.match(key);
        if (!match.hasMatch())
            continue;
        const int number = match.captured(1).toInt();
        if (number < kLowestPortNumber || number > kHighestPortNumber || ports.contains(number))
            continue;
        const QString device = ini.ReadString(kPortsSection, key, QString());
        if (!device.isEmpty())
            ports.insert(number, device);
    }
    return ports;
}

QString DevicePathForPort(int portNumber, const QMap<int, QString>& configured) {
    const auto found = configured.constFind(portNumber);
    if (found != configured.constEnd())
        return *found;
    for (const DeviceFamily& family : kDeviceFamilies) {
        const int k = portNumber - family.firstPortNumber;
        if (k >= 0 && k < kDevicesPerFamily)
            return QStringLiteral("/dev/%1%2").arg(QLatin1String(family.name)).arg(k);
    }
    return QString();
}

int PortNumberForDevice(const QString& pathOrName) {
    const QRegularExpression device(
        QStringLiteral("^(?:/dev/)?(ttyS|ttyUSB|ttyACM)(0|[1-9][0-9]?)$"));
    const QRegularExpressionMatch match = device.match(pathOrName);
    if (!match.hasMatch())
        return 0;
    const int k = match.captured(2).toInt();
    if (k >= kDevicesPerFamily)
        return 0;
    for (const DeviceFamily& family : kDeviceFamilies) {
        if (match.capturedView(1) == QLatin1String(family.name))
            return family.firstPortNumber + k;
    }
    return 0;
}
