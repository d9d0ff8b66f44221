#include "device/naming/PortNameResolver.h"

#include "device/naming/PortNames.h"
#include "device/network/NetworkAddress.h"

#include <QFileInfo>

namespace {

constexpr int kLowestPortNumber = 1;
constexpr int kHighestPortNumber = 255;

std::optional<int> PortNumber(const QString& digits) {
    bool ok = false;
    const int n = digits.toInt(&ok, 10);
    if (!ok || n < kLowestPortNumber || n > kHighestPortNumber)
        return std::nullopt;
    return n;
}

// The digits of "COM<1 to 3 digits>" (any letter case), or nothing for another text.
std::optional<QString> ComDigits(const QString& text) {
    constexpr qsizetype kPrefix = 3;
    if (text.size() <= kPrefix || text.size() > kPrefix + 3 ||
        !text.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return std::nullopt;
    for (qsizetype i = kPrefix; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return std::nullopt;
    }
    return text.mid(kPrefix);
}

QString Canonical(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

PortNameResolver::PortNameResolver(QMap<int, QString> configured)
    : m_configured(std::move(configured)) {
    // In the order of the numbers: the lowest number naming a device or an endpoint wins.
    for (auto it = m_configured.cbegin(); it != m_configured.cend(); ++it) {
        const std::optional<NetworkAddress> address = ParseNetworkAddress(it.value());
        if (address && !m_numberByAddress.contains(address->text()))
            m_numberByAddress.insert(address->text(), it.key());
        const QString canonical = Canonical(it.value());
        if (!m_numberByPath.contains(canonical))
            m_numberByPath.insert(canonical, it.key());
    }
}

// The number [Ports] gives the device at path, else the fixed rule's; 0 when neither has one.
int PortNameResolver::numberOfDevice(const QString& path) const {
    const QString canonical = Canonical(path);
    if (const int configured = m_numberByPath.value(canonical, 0); configured > 0)
        return configured;
    const int byRule = PortNumberForDevice(path);
    return byRule > 0 ? byRule : PortNumberForDevice(canonical);
}

std::optional<PortChoice> PortNameResolver::parse(const QString& text) const {
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('/')))
        return PortChoice{numberOfDevice(trimmed), trimmed};
    if (LooksLikeNetworkAddress(trimmed)) {
        const std::optional<NetworkAddress> address = ParseNetworkAddress(trimmed);
        if (!address)
            return std::nullopt;
        return PortChoice{m_numberByAddress.value(address->text(), 0), trimmed};
    }
    const std::optional<int> n = PortNumber(ComDigits(trimmed).value_or(trimmed));
    if (!n)
        return std::nullopt;
    return PortChoice{*n, QString()};
}

QString PortNameResolver::devicePath(const PortChoice& port) const {
    if (!port.path.isEmpty())
        return port.path;
    return DevicePathForPort(port.number, m_configured);
}
