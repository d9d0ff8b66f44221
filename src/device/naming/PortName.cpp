#include "device/naming/PortName.h"

#include "device/naming/PortNameResolver.h"

std::optional<PortChoice> ParsePortName(const QString& text, const QMap<int, QString>& configured) {
    return PortNameResolver(configured).parse(text);
}

QString PortChoiceName(const PortChoice& port) {
    if (port.number > 0)
        return QStringLiteral("COM") + QString::number(port.number);
    return port.path;
}
