#pragma once

#include "device/network/ComPortClient.h"
#include "device/network/TcpClientDevice.h"

#include <QTimer>

// rfc2217:HOST:PORT: Kavro as the RFC 2217 client of a device server (ser2net in telnet mode, a
// hardware server in RFC 2217 mode) whose serial port is cabled to the host. It connects, and
// reconnects, as TcpClientDevice does.
//
// The tape bytes travel as Telnet data (0xFF doubled both ways). Once the server agrees to the
// COM port option, its port is set as the control's line (SET-BAUDRATE, -DATASIZE, -PARITY,
// -STOPSIZE, again at each change), without flow control of its own (SET-CONTROL 1: the control
// does its handshake itself), with the control's DTR (SET-CONTROL 8/9) and RTS (11/12), and with
// a modem state mask for CTS and DSR; CTS and DSR are what the server's NOTIFY-MODEMSTATE last
// said (on until it says otherwise: a line without modem inputs may never tell).
//
// The line is there (hasPeer()) once the server has answered every request of the opening, or
// kSetupMs after the connection if it does not answer (a Telnet server without the COM port
// option): the port then carries the bytes as the server's line has them. endpointState() shows
// the line the server confirmed, and the one asked for when they differ.
class Rfc2217ClientDevice : public TcpClientDevice {
    Q_OBJECT
public:
    static constexpr int kSetupMs = 2000;

    explicit Rfc2217ClientDevice(QObject* parent = nullptr);

    bool setRts(bool on) override;
    bool setDtr(bool on) override;
    std::optional<ModemInputs> modemInputs() const override;
    QString endpointState() const override;

    const ComPortClient& comPort() const { return m_client; }
    // The longest wait for the server's answers (tests make it short).
    void setSetupMs(int ms) { m_setup.setInterval(qMax(1, ms)); }

protected:
    NetworkAddress::Kind kind() const override { return NetworkAddress::Kind::Rfc2217Client; }
    bool speaksTelnet() const override { return true; }
    bool readyOnConnect() const override { return false; }
    void onHostConnected() override;
    void onHostDisconnected() override;
    void onComPortCommand(const TelnetParser::ComPortCommand& command) override;
    void onReceived(const QByteArray& raw, const QByteArray& data) override;
    void onLineSettingsChanged() override;

private:
    ComPortLine wantedLine() const;
    void checkReady();

    ComPortClient m_client;
    QTimer m_setup;
    bool m_requested = false; // the opening requests went out on this connection
    bool m_rts = false;
    bool m_dtr = false;
};
