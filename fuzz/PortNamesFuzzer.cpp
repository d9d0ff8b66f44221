// Fuzzes the names of ports: network addresses (NetworkAddress), port names against a [Ports]
// section (ParsePortName, PortNameResolver), port list texts (PortNumberFromText), the fixed
// rule's devices, and what tells two ports apart (PortIdentity, PortClaims). Checks:
//  - an address that parses reads back from its text as the same address, and its text is
//    canonical (the text of that again is the same); only a listening endpoint has port 0, and
//    it listens on an address, not a name;
//  - a port name gives a COM number from 1 to 255 when it has no path, and 0 to 255 with one;
//    its path is the text itself; the name of a numbered port ("COM7") gives the number again;
//    the resolver gives the number a plain search of [Ports] gives (the lowest number whose
//    entry is the same file, or the same endpoint, as the name);
//  - a port list text's number reads back from the number alone and with an entry after it;
//  - the fixed rule's device of every number it covers gives that number back;
//  - clashes are symmetric, and PortClaims finds a clash exactly when some port claimed before
//    clashes pair by pair, naming an owner whose port does.

#include "device/naming/PortClaims.h"
#include "device/naming/PortIdentity.h"
#include "device/naming/PortName.h"
#include "device/naming/PortNameResolver.h"
#include "device/naming/PortNames.h"
#include "device/naming/PortNumberText.h"
#include "device/network/NetworkAddress.h"

#include <QFileInfo>
#include <QHostAddress>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

QString Text(const std::string& raw) {
    return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
}

// Texts a port can be named by, picked by the input: device files that are there and that are
// not, numbers, and network addresses built from the input's parts.
QString PortText(FuzzedDataProvider& input) {
    static const char* const kFiles[] = {
        "/dev/null",  "/dev/zero",   "/dev/full", "/dev/../dev/null", "/tmp/kavro-no-such-port",
        "/dev/ttyS0", "/dev/ttyUSB3"};
    static const char* const kKinds[] = {"tcp-listen:", "tcp:", "rfc2217-listen:", "TCP-LISTEN:"};
    static const char* const kHosts[] = {"",      "127.0.0.1", "0.0.0.0",           "[::]",
                                         "[::1]", "127.0.0.2", "[0:0:0:0:0:0:0:1]", "dnc",
                                         "DNC.",  "localhost"};
    switch (input.ConsumeIntegralInRange(0, 4)) {
    case 0:
        return QLatin1String(
            kFiles[input.ConsumeIntegralInRange<size_t>(0, std::size(kFiles) - 1)]);
    case 1:
        return QStringLiteral("COM%1").arg(input.ConsumeIntegralInRange(0, 300));
    case 2: {
        const QString host =
            QLatin1String(kHosts[input.ConsumeIntegralInRange<size_t>(0, std::size(kHosts) - 1)]);
        return QLatin1String(
                   kKinds[input.ConsumeIntegralInRange<size_t>(0, std::size(kKinds) - 1)]) +
               host + (host.isEmpty() ? QString() : QStringLiteral(":")) +
               QString::number(input.ConsumeIntegralInRange(0, 3) * 1000 +
                               1000 * input.ConsumeIntegralInRange(0, 1));
    }
    default:
        return Text(input.ConsumeRandomLengthString(40));
    }
}

QString Canonical(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// The number [Ports] gives a name, by a plain search of every entry in the order of the numbers.
int PlainNumber(const QString& trimmed, const QMap<int, QString>& configured) {
    if (trimmed.startsWith(QLatin1Char('/'))) {
        for (auto it = configured.cbegin(); it != configured.cend(); ++it) {
            if (it.value() == trimmed || Canonical(it.value()) == Canonical(trimmed))
                return it.key();
        }
        const int byRule = PortNumberForDevice(trimmed);
        return byRule > 0 ? byRule : PortNumberForDevice(Canonical(trimmed));
    }
    const std::optional<NetworkAddress> address = ParseNetworkAddress(trimmed);
    for (auto it = configured.cbegin(); address && it != configured.cend(); ++it) {
        if (ParseNetworkAddress(it.value()) == address)
            return it.key();
    }
    return 0;
}

void CheckAddress(const QString& text) {
    const std::optional<NetworkAddress> address = ParseNetworkAddress(text);
    if (!address)
        return;
    Check(LooksLikeNetworkAddress(text), "a parsed address looks like one");
    const std::optional<NetworkAddress> again = ParseNetworkAddress(address->text());
    Check(again == address, "an address reads back from its text");
    Check(again->text() == address->text(), "an address's text is canonical");
    Check(address->port > 0 || address->isListening(), "only a listener has port 0");
    Check(!address->host.isEmpty(), "an address has a host");
    Check(!address->isListening() || !QHostAddress(address->host).isNull(),
          "a listener listens on an address");
}

void CheckPortName(const QString& text, const QMap<int, QString>& configured,
                   const PortNameResolver& resolver) {
    const std::optional<PortChoice> port = ParsePortName(text, configured);
    Check(port == resolver.parse(text), "the resolver is ParsePortName");
    if (!port)
        return;
    Check(port->number >= 0 && port->number <= 255, "a COM number within 0 to 255");
    if (port->path.isEmpty()) {
        Check(port->number >= 1, "a port without a path has a number");
    } else {
        Check(port->path == text.trimmed(), "a port's path is its text");
        Check(port->number == PlainNumber(port->path, configured),
              "the number a plain search of [Ports] gives");
    }
    if (port->number > 0) {
        const std::optional<PortChoice> byName = ParsePortName(PortChoiceName(*port), configured);
        Check(byName && byName->number == port->number, "a numbered port's name gives its number");
    }
}

void CheckPortNumberText(const QString& text) {
    const std::optional<int> n = PortNumberFromText(text);
    if (!n)
        return;
    Check(PortNumberFromText(QString::number(*n)) == n, "a list number reads back");
    Check(PortNumberFromText(QString::number(*n) + QStringLiteral("= ( entry )")) == n,
          "a list entry's number reads back");
}

void CheckClaims(const std::vector<std::pair<QString, PortIdentity>>& ports) {
    PortClaims claims;
    std::vector<std::pair<QString, PortIdentity>> claimed;
    for (const auto& [owner, port] : ports) {
        bool clashes = false;
        for (const auto& [otherOwner, other] : claimed) {
            const bool pair = port.clashesWith(other);
            Check(pair == other.clashesWith(port), "clashes are symmetric");
            clashes = clashes || pair;
        }
        const std::optional<PortClaims::Clash> clash = claims.claim(port, owner);
        Check(clash.has_value() == clashes, "PortClaims finds exactly the clashes");
        if (clash) {
            bool named = false;
            for (const auto& [otherOwner, other] : claimed)
                named = named || (otherOwner == clash->owner && port.clashesWith(other));
            Check(named, "a clash names an owner whose port clashes");
            Check(!clash->shared.isEmpty(), "a clash says what is shared");
        } else {
            claimed.emplace_back(owner, port);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    QMap<int, QString> configured;
    const int entries = input.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < entries; ++i)
        configured.insert(input.ConsumeIntegralInRange(1, 255), PortText(input));
    const PortNameResolver resolver(configured);

    std::vector<std::pair<QString, PortIdentity>> ports;
    const int names = input.ConsumeIntegralInRange(1, 8);
    for (int i = 0; i < names; ++i) {
        const QString text = PortText(input);
        CheckAddress(text);
        CheckPortName(text, configured, resolver);
        CheckPortNumberText(text);
        if (const std::optional<PortChoice> port = resolver.parse(text))
            ports.emplace_back(QString::number(i),
                               PortIdentity::of(resolver.devicePath(*port), port->number));
    }
    CheckClaims(ports);

    const int number = input.ConsumeIntegralInRange(1, 255);
    const QString device = DevicePathForPort(number, {});
    Check(device.isEmpty() || PortNumberForDevice(device) == number,
          "the fixed rule's device gives its number");
    return 0;
}
