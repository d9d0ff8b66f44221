#include "device/naming/PortClaims.h"

std::optional<PortClaims::Clash> PortClaims::claim(const PortIdentity& port, const QString& owner) {
    const auto clashWith = [&port](const Claimed& claimed) {
        Clash clash{claimed.owner, QString()};
        port.clashesWith(claimed.port, &clash.shared);
        return clash;
    };
    if (port.number > 0) {
        if (const auto found = m_numbers.constFind(port.number); found != m_numbers.cend())
            return clashWith(*found);
    }
    using Kind = PortIdentity::Kind;
    const QString listenerKey = QStringLiteral("%1 %2").arg(port.key).arg(port.port);
    const quint32 slot = listenerSlot(port);
    const bool listens = port.kind == Kind::Listener && port.port != 0;
    if (port.kind == Kind::File) {
        if (const auto found = m_files.constFind(port.key); found != m_files.cend())
            return clashWith(*found);
    } else if (port.kind == Kind::Client) {
        if (const auto found = m_clients.constFind(port.key); found != m_clients.cend())
            return clashWith(*found);
    } else if (listens) {
        if (const auto found = m_everyAddress.constFind(slot); found != m_everyAddress.cend())
            return clashWith(*found);
        if (port.everyAddress) {
            if (const auto found = m_firstListeners.constFind(slot);
                found != m_firstListeners.cend())
                return clashWith(*found);
        }
        if (const auto found = m_listeners.constFind(listenerKey); found != m_listeners.cend())
            return clashWith(*found);
    }

    const Claimed claimed{owner, port};
    if (port.number > 0)
        m_numbers.insert(port.number, claimed);
    if (port.kind == Kind::File)
        m_files.insert(port.key, claimed);
    else if (port.kind == Kind::Client)
        m_clients.insert(port.key, claimed);
    else if (listens) {
        m_listeners.insert(listenerKey, claimed);
        if (!m_firstListeners.contains(slot))
            m_firstListeners.insert(slot, claimed);
        if (port.everyAddress)
            m_everyAddress.insert(slot, claimed);
    }
    return std::nullopt;
}
