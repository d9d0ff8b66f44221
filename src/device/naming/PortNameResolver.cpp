#include "device/naming/PortNameResolver.h"

#include "device/naming/PortNames.h"
#include "device/network/NetworkAddress.h"

#include <QFileInfo>
#include <QRegularExpression>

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
    static const QRegularExpression comName(QStringLiteral("^COM([0-9]{1,3})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('/')))
        return PortChoice{numberOfDevice(trimmed), trimmed};
    if (LooksLikeNetworkAddress(trimmed)) {
        const std::optional<NetworkAddress> address = ParseNetworkAddress(trimmed);
        if (!address)
            return std::nullopt;
        return PortChoice{m_numberByAddress.value(address->text(), 0), trimmed};
    }
    const QRegularExpressionMatch match = comName.match(trimmed);
    const std::optional<int> n = PortNumber(match.hasMatch() ? match.captured(1) : trimmed);
    if (!n)
        return std::nullopt;
    return PortChoice{*n, QString()};
}

QString PortNameResolver::devicePath(const PortChoice& port) const {
    if (!port.path.isEmpty())
        return port.path;
    return DevicePathForPort(port.number, m_configured);
}
