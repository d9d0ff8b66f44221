#pragma once

#include "device/network/ComPortAccessServer.h"
#include "device/network/TcpListenDevice.h"

#include <QTimer>
#include <optional>

// rfc2217-listen:[ADDR:]PORT: a device server speaking Telnet with the COM port control option
// (RFC 2217) as the access server, one host at a time as TcpListenDevice.
//
// The tape bytes travel as Telnet data (0xFF doubled both ways). The host's COM port commands are
// answered by a ComPortAccessServer: what it asks of the line and of flow control is confirmed as
// asked, shown in endpointState() ("host asked 9600 7E2, Xon/Xoff; panel is 4800 7E2" when the
// line differs from the panel's) and offered by peerRequest(), and applied to nothing else: the
// control's own settings and files stay as they are, and a new host starts from none.
//
// A host is ready for data (hasPeer()) once it has finished opening its port: when it sends a data
// byte, or when kSettleMs have passed without a Telnet negotiation or COM port command from it,
// counted from the connection and again from each one. A client opening its port sets the line,
// the flow control and its lines, and purges, each request awaiting its answer; it then goes
// quiet until it sends or reads. Bytes written before are lost (counted, with a warning), as they
// would be to a port that purges them.
//
// Modem lines, as on a null-modem cable: the host's RTS (SET-CONTROL 11 on, 12 off) is the
// control's CTS input and the host's DTR (8 on, 9 off) its DSR input; both count as on when a host
// connects until it says otherwise (a host's driver raises them when it opens its port). The
// control's RTS and DTR go to the host as NOTIFY-MODEMSTATE, as CTS (0x10) and DSR (0x20) with
// their change bits, filtered by the host's SET-MODEMSTATE-MASK: a first one as soon as the host
// sends its first COM port command, then at each change.
//
// A malformed or oversized subnegotiation closes the host's connection with a warning; the
// endpoint goes on listening.
class Rfc2217ListenDevice : public TcpListenDevice {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 500;

    explicit Rfc2217ListenDevice(QObject* parent = nullptr);

    bool setRts(bool on) override;
    bool setDtr(bool on) override;
    std::optional<ModemInputs> modemInputs() const override;
    QString endpointState() const override;
    QString peerRequest() const override;

    // What the connected host asked for (nothing: it did not ask, or no host).
    std::optional<qint32> hostBaudRate() const { return m_server.baudRate(); }
    const ComPortAccessServer& accessServer() const { return m_server; }
    // "9600 7E2": the host's frame, taking the panel's value for whatever it did not set.
    QString hostLineText() const;
    // "4800 7E2": the panel's.
    QString panelLineText() const;
    // The quiet time after which an opening host counts as ready (tests make it short).
    void setSettleMs(int ms) { m_settle.setInterval(qMax(1, ms)); }

protected:
    NetworkAddress::Kind kind() const override { return NetworkAddress::Kind::Rfc2217Listen; }
    bool readyOnConnect() const override { return false; }
    void onHostConnected() override;
    void onHostDisconnected() override;
    void onComPortCommand(const TelnetParser::ComPortCommand& command) override;
    void onReceived(const QByteArray& raw, const QByteArray& data) override;

private:
    ComPortLine panelLine() const;
    void notifyModemState(quint8 changed);

    ComPortAccessServer m_server;
    QTimer m_settle;
    bool m_rts = false;
    bool m_dtr = false;
    bool m_modemStateSent = false;
};
