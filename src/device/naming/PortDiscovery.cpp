#include "device/naming/PortDiscovery.h"

QString PortListEntry(const PortRecord& port) {
    if (port.path.isEmpty() && port.description.isEmpty())
        return QString::number(port.number) + QLatin1Char('='); // nothing to name it by
    QString friendly = QLatin1Char(' ') + port.path;
    if (!port.description.isEmpty())
        friendly += QLatin1Char(' ') + port.description;
    friendly += QLatin1Char(' ');
    const qsizetype paren = friendly.indexOf(QLatin1Char('('));
    if (paren >= 0)
        friendly.truncate(paren);
    return QString::number(port.number) + QStringLiteral("= (") + friendly + QLatin1Char(')');
}

QStringList PortListEntries(const QList<PortRecord>& ports) {
    QStringList entries;
    entries.reserve(ports.size());
    for (const PortRecord& port : ports)
        entries.append(PortListEntry(port));
    return entries;
}
