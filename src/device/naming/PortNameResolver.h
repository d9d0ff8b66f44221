#pragma once

#include "device/naming/PortName.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <optional>

// ParsePortName for many names against one [Ports] section: the section's device files are
// resolved and its addresses parsed once, when the resolver is made, so that each name then costs
// one look-up of its own file (a shop of thousands of machines is checked in linear time).
class PortNameResolver {
public:
    explicit PortNameResolver(QMap<int, QString> configured);

    // As ParsePortName(text, configured).
    std::optional<PortChoice> parse(const QString& text) const;
    // The device path or address a port opens: its own, or the one its COM number has (empty for
    // a number without one).
    QString devicePath(const PortChoice& port) const;

    const QMap<int, QString>& configured() const { return m_configured; }

private:
    int numberOfDevice(const QString& path) const;

    QMap<int, QString> m_configured;
    QHash<QString, int> m_numberByPath;    // a [Ports] entry, its links resolved -> its number
    QHash<QString, int> m_numberByAddress; // NetworkAddress::text() -> its number
};
