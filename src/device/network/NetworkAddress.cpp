#include "device/network/NetworkAddress.h"

#include <QHostAddress>
#include <array>

namespace {

struct KindWord {
    const char* word;
    NetworkAddress::Kind kind;
};
constexpr std::array<KindWord, 4> kKinds{{
    {"tcp-listen:", NetworkAddress::Kind::TcpListen},
    {"tcp:", NetworkAddress::Kind::TcpClient},
    {"rfc2217-listen:", NetworkAddress::Kind::Rfc2217Listen},
    {"rfc2217:", NetworkAddress::Kind::Rfc2217Client},
}};

const KindWord* KindOf(const QString& text) {
    for (const KindWord& k : kKinds) {
        if (text.startsWith(QLatin1String(k.word), Qt::CaseInsensitive))
            return &k;
    }
    return nullptr;
}

std::optional<quint16> PortOf(const QString& digits, bool zeroAllowed) {
    if (digits.isEmpty() || digits.size() > 5)
        return std::nullopt;
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const int port = digits.toInt();
    if (port > 65535 || (port == 0 && !zeroAllowed))
        return std::nullopt;
    return quint16(port);
}

// A host name or address: an IPv6 address only in brackets (taken out here), a name of letters,
// digits, '-' and '.', or an IPv4 address.
std::optional<QString> HostOf(const QString& text) {
    if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))) {
        const QString inner = text.mid(1, text.size() - 2);
        QHostAddress address;
        if (!address.setAddress(inner) || address.protocol() != QHostAddress::IPv6Protocol)
            return std::nullopt;
        return inner;
    }
    if (text.isEmpty() || text.size() > 253)
        return std::nullopt;
    for (QChar c : text) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('.'))
            return std::nullopt;
        if (c.unicode() > 127)
            return std::nullopt;
    }
    return text;
}

} // namespace

QString NetworkAddress::text() const {
    QString word;
    for (const KindWord& k : kKinds) {
        if (k.kind == kind)
            word = QLatin1String(k.word);
    }
    const QString shownHost =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return word + shownHost + QLatin1Char(':') + QString::number(port);
}

bool LooksLikeNetworkAddress(const QString& text) {
    return KindOf(text.trimmed()) != nullptr;
}

std::optional<NetworkAddress> ParseNetworkAddress(const QString& text) {
    const QString trimmed = text.trimmed();
    const KindWord* kind = KindOf(trimmed);
    if (!kind)
        return std::nullopt;
    const QString rest = trimmed.mid(qsizetype(qstrlen(kind->word)));
    NetworkAddress address;
    address.kind = kind->kind;
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    const bool listening = address.isListening();
    const std::optional<quint16> port = PortOf(colon < 0 ? rest : rest.mid(colon + 1), listening);
    if (!port)
        return std::nullopt;
    address.port = *port;
    if (colon < 0) {
        // Only a port: a listening endpoint on the default address; a client needs its host.
        if (!listening)
            return std::nullopt;
        address.host = QLatin1String(NetworkAddress::kDefaultListenAddress);
        return address;
    }
    const std::optional<QString> host = HostOf(rest.left(colon));
    if (!host)
        return std::nullopt;
    if (listening) {
        // A listening endpoint needs an address of this machine, not a name.
        QHostAddress parsed;
        if (!parsed.setAddress(*host))
            return std::nullopt;
    }
    address.host = *host;
    return address;
}
