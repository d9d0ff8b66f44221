#include "device/naming/PortName.h"

#include "device/network/NetworkAddress.h"
#include "device/naming/PortNames.h"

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

// The number [Ports] gives the device at path, else the fixed rule's; 0 when neither has one.
int NumberOfDevice(const QString& path, const QMap<int, QString>& configured) {
    const QString canonical = Canonical(path);
    for (auto it = configured.cbegin(); it != configured.cend(); ++it) {
        if (it.value() == path || Canonical(it.value()) == canonical)
            return it.key();
    }
    const int byRule = PortNumberForDevice(path);
    return byRule > 0 ? byRule : PortNumberForDevice(canonical);
}

// The number of the [Ports] entry naming the same endpoint (written alike or not); 0 when none.
int NumberOfAddress(const NetworkAddress& address, const QMap<int, QString>& configured) {
    for (auto it = configured.cbegin(); it != configured.cend(); ++it) {
        if (ParseNetworkAddress(it.value()) == address)
            return it.key();
    }
    return 0;
}

} // namespace

std::optional<PortChoice> ParsePortName(const QString& text, const QMap<int, QString>& configured) {
    const QRegularExpression comName(QStringLiteral("^COM([0-9]{1,3})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('/')))
        return PortChoice{NumberOfDevice(trimmed, configured), trimmed};
    if (LooksLikeNetworkAddress(trimmed)) {
        const std::optional<NetworkAddress> address = ParseNetworkAddress(trimmed);
        if (!address)
            return std::nullopt;
        return PortChoice{NumberOfAddress(*address, configured), trimmed};
    }
    const QRegularExpressionMatch match = comName.match(trimmed);
    const std::optional<int> n = PortNumber(match.hasMatch() ? match.captured(1) : trimmed);
    if (!n)
        return std::nullopt;
    return PortChoice{*n, QString()};
}

QString PortChoiceName(const PortChoice& port) {
    if (port.number > 0)
        return QStringLiteral("COM") + QString::number(port.number);
    return port.path;
}
