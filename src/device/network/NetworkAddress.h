#pragma once

#include <QString>
#include <optional>

// A port that is a network endpoint instead of a tty, as a device server in front of a machine's
// RS-232 line offers it:
//   tcp-listen:PORT, tcp-listen:ADDR:PORT       raw TCP, Kavro listens (127.0.0.1 unless ADDR)
//   tcp:HOST:PORT                               raw TCP, Kavro connects to the host
//   rfc2217-listen:PORT, rfc2217-listen:ADDR:PORT   Telnet with the COM port option, Kavro listens
//   rfc2217:HOST:PORT                           Telnet with the COM port option, Kavro connects
//                                               to a device server as its client
// The kind's word is matched without regard to case; PORT is 1 to 65535 (0 is allowed for a
// listening endpoint: the system picks a free port, which tests use). An IPv6 ADDR or HOST goes in
// brackets ("tcp:[::1]:4001").
struct NetworkAddress {
    enum class Kind { TcpListen, TcpClient, Rfc2217Listen, Rfc2217Client };
    static constexpr const char* kDefaultListenAddress = "127.0.0.1";

    Kind kind = Kind::TcpListen;
    QString host; // the address to listen on, or the host to connect to
    quint16 port = 0;

    // The canonical text: the kind, the host (the default one written out) and the port,
    // "tcp-listen:127.0.0.1:4001".
    QString text() const;
    bool isListening() const { return kind == Kind::TcpListen || kind == Kind::Rfc2217Listen; }
    bool operator==(const NetworkAddress&) const = default;
};

// Nothing when the text is no network address (a device path, a COM name, a malformed address).
std::optional<NetworkAddress> ParseNetworkAddress(const QString& text);
// Whether the text starts like a network address ("tcp:", "tcp-listen:", "rfc2217:",
// "rfc2217-listen:"), well formed or not.
bool LooksLikeNetworkAddress(const QString& text);
