#pragma once

#include "device/network/TcpListenDevice.h"
#include "device/network/TelnetParser.h"

#include <optional>

// rfc2217-listen:[ADDR:]PORT: a device server speaking Telnet with the COM port control option
// (RFC 2217) as the access server, one host at a time as TcpListenDevice.
//
// The tape bytes travel as Telnet data (0xFF doubled both ways). The host may set the rate, data
// size, parity and stop size: each request is answered with the value asked for and shown in
// endpointState() ("host asked 9600 7E2, panel is 4800 7E2" when it differs from the panel's),
// and applied to nothing else: the control's own settings and files stay as they are, and a new
// host starts from none.
//
// Modem lines, as on a null-modem cable: the host's RTS (SET-CONTROL 11 on, 12 off) is the
// control's CTS input and the host's DTR (8 on, 9 off) its DSR input; both count as on when a host
// connects until it says otherwise (a host's driver raises them when it opens its port). The
// control's RTS and DTR go to the host as NOTIFY-MODEMSTATE, as CTS (0x10) and DSR (0x20) with
// their change bits, filtered by the host's SET-MODEMSTATE-MASK.
//
// A malformed or oversized subnegotiation closes the host's connection with a warning; the
// endpoint goes on listening.
class Rfc2217ListenDevice : public TcpListenDevice {
    Q_OBJECT
public:
    // RFC 2217's command codes, as a client sends them; the access server answers with + 100.
    enum Command {
        Signature = 0,
        SetBaudRate = 1,
        SetDataSize = 2,
        SetParity = 3,
        SetStopSize = 4,
        SetControl = 5,
        NotifyLineState = 6,
        NotifyModemState = 7,
        FlowControlSuspend = 8,
        FlowControlResume = 9,
        SetLineStateMask = 10,
        SetModemStateMask = 11,
        PurgeData = 12,
    };
    static constexpr int kServerOffset = 100;

    explicit Rfc2217ListenDevice(QObject* parent = nullptr);

    bool setRts(bool on) override;
    bool setDtr(bool on) override;
    std::optional<ModemInputs> modemInputs() const override;
    QString endpointState() const override;

    // What the connected host asked for (nothing: it did not ask, or no host).
    std::optional<qint32> hostBaudRate() const { return m_hostBaud; }
    // "9600 7E2": the host's frame, taking the panel's value for whatever it did not set.
    QString hostLineText() const;
    // "4800 7E2": the panel's.
    QString panelLineText() const;

protected:
    NetworkAddress::Kind kind() const override { return NetworkAddress::Kind::Rfc2217Listen; }
    QByteArray decode(const QByteArray& raw) override;
    QByteArray encode(const QByteArray& data) override;
    void onHostConnected() override;
    void onHostDisconnected() override;

private:
    void handle(const TelnetParser::ComPortCommand& command);
    void handleControl(quint8 value);
    void reply(int code, const QByteArray& value);
    void notifyModemState(quint8 changed);
    quint8 modemStateBits() const;

    TelnetParser m_parser;
    bool m_failing = false; // a close for a broken stream is on its way
    std::optional<qint32> m_hostBaud;
    std::optional<int> m_hostDataBits;
    std::optional<int> m_hostParity;   // RFC 2217's code: 1 none, 2 odd, 3 even, 4 mark, 5 space
    std::optional<int> m_hostStopSize; // 1: 1, 2: 2, 3: 1.5
    bool m_hostRts = true;
    bool m_hostDtr = true;
    bool m_rts = false;
    bool m_dtr = false;
    quint8 m_modemMask = 0xFF;
    bool m_modemStateSent = false;
};
