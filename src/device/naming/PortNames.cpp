#include "device/naming/PortNames.h"

#include "text/IniFile.h"

#include <algorithm>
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

// The port number of a key "COM<n>" (any letter case, one to three digits, n from 1 to 255), or 0
// for any other key.
int ComKeyPortNumber(const QString& key) {
    constexpr qsizetype kPrefix = 3;
    constexpr qsizetype kMaxDigits = 3;
    if (key.size() <= kPrefix || key.size() > kPrefix + kMaxDigits ||
        !key.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return 0;
    int number = 0;
    for (qsizetype i = kPrefix; i < key.size(); ++i) {
        const char16_t c = key.at(i).unicode();
        if (c < u'0' || c > u'9')
            return 0;
        number = number * 10 + (c - u'0');
    }
    return number >= kLowestPortNumber && number <= kHighestPortNumber ? number : 0;
}

} // namespace

QMap<int, QString> ConfiguredPorts(const QString& iniFilePath) {
    return ConfiguredPorts(IniFile(iniFilePath));
}

QMap<int, QString> ConfiguredPorts(const IniFile& settings) {
    // Only COMn keys are taken from the section (a large section of other keys costs one scan).
    // The first line of a key counts; of two keys for one number (COM7, COM07) the first with
    // a device does.
    const QList<std::pair<QString, QString>> entries = settings.ReadSection(
        kPortsSection, [](const QString& key) { return ComKeyPortNumber(key) > 0; });
    QMap<int, QString> ports;
    for (const auto& [key, device] : entries) {
        const int number = ComKeyPortNumber(key);
        if (!device.isEmpty() && !ports.contains(number))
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
    // "[/dev/]<family><k>", k without leading zeros.
    QStringView name(pathOrName);
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    for (const DeviceFamily& family : kDeviceFamilies) {
        const QLatin1StringView prefix(family.name);
        if (!name.startsWith(prefix))
            continue;
        const QStringView digits = name.mid(prefix.size());
        const bool wellFormed =
            (digits.size() == 1 || (digits.size() == 2 && digits.front() != QLatin1Char('0'))) &&
            std::all_of(digits.begin(), digits.end(),
                        [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
        if (!wellFormed)
            return 0;
        const int k = digits.toInt();
        return k < kDevicesPerFamily ? family.firstPortNumber + k : 0;
    }
    return 0;
}
