#pragma once

#include "device/naming/PortIdentity.h"

#include <QHash>
#include <QString>
#include <optional>

// The ports taken so far by several owners (the machines of a shop), each new port checked
// against all of them in O(1): claim() finds a clash exactly when PortIdentity::clashesWith would
// find one with some port claimed before, without going through them.
class PortClaims {
public:
    struct Clash {
        QString owner;  // who holds a port it clashes with
        QString shared; // what the two share, as PortIdentity::clashesWith says it
    };

    // Records the port for owner, or, when it clashes with a port claimed before, records
    // nothing and tells with which.
    std::optional<Clash> claim(const PortIdentity& port, const QString& owner);

private:
    struct Claimed {
        QString owner;
        PortIdentity port;
    };
    // Listeners by address family and TCP port.
    static quint32 listenerSlot(const PortIdentity& port) {
        return (quint32(port.family) << 16) | port.port;
    }

    QHash<int, Claimed> m_numbers;
    QHash<QString, Claimed> m_files;
    QHash<QString, Claimed> m_clients;
    QHash<QString, Claimed> m_listeners;      // "address port"
    QHash<quint32, Claimed> m_firstListeners; // the first listener of each slot
    QHash<quint32, Claimed> m_everyAddress;   // the listener on every address of each slot
};
