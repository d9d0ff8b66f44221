#pragma once

#include "device/network/NetworkSerialDevice.h"

#include <QElapsedTimer>
#include <QTimer>

class QTcpSocket;

// tcp:HOST:PORT: a device server in TCP client mode. Open starts connecting to the host and the
// port is open from then on; the bytes are the tape's, raw.
//
// When an attempt fails, or a connection ends before it stood, the next attempt follows after a
// delay that starts at kFirstRetryMs and doubles up to kLastRetryMs. A connection stands once it
// has lasted kStandingMs or carried a byte either way; the delay starts again from the first
// after one that stood. Each failed attempt is shown in endpointState() ("next attempt in 2.0 s
// (Connection refused)"), and told by a warning whenever its cause differs from the last one
// told.
//
// A server that speaks Telnet (it greets with a negotiation: its first bytes, within
// kTelnetGreetingMs of the connection, are IAC, WILL, WONT, DO, DONT or SB, and an option up to
// kMostGreetingOption; a device server in telnet or RFC 2217 mode greets so at once) is no raw
// connection: the endpoint closes and reports itself lost, with a message that points to
// rfc2217:HOST:PORT; none of those bytes reach the reader. Any other first bytes are data.
class TcpClientDevice : public NetworkSerialDevice {
    Q_OBJECT
public:
    static constexpr int kFirstRetryMs = 500;
    static constexpr int kLastRetryMs = 10000;
    static constexpr int kStandingMs = 3000;
    static constexpr int kTelnetGreetingMs = 2000;
    static constexpr int kMostGreetingOption = 50;

    explicit TcpClientDevice(QObject* parent = nullptr);
    ~TcpClientDevice() override;

    bool open(const QString& path) override;
    void close() override;
    QString endpointState() const override;

    // The delays between attempts (tests make them short).
    void setRetryDelays(int firstMs, int lastMs);
    // The delay before the next attempt, when one is due; 0 otherwise.
    int nextRetryMs() const { return m_retry.isActive() ? m_retry.interval() : 0; }
    // Connections made since the endpoint opened.
    int connections() const { return m_connections; }
    // Why the last attempt failed; empty after a connection that stood.
    QString lastFailure() const { return m_lastFailure; }

protected:
    // The kind of address this endpoint opens.
    virtual NetworkAddress::Kind kind() const { return NetworkAddress::Kind::TcpClient; }
    // Whether what the server sends is expected to be Telnet (no check for it then).
    virtual bool speaksTelnet() const { return false; }
    QByteArray decode(const QByteArray& raw) override;
    void onHostConnected() override;
    void onHostDisconnected() override;

private:
    void connectNow();
    void onConnected();
    void onConnectFailed();
    void fail(const QString& cause);
    void scheduleRetry();

    QTimer m_retry;
    QTcpSocket* m_attempt = nullptr; // connecting, not yet the host
    int m_firstRetryMs = kFirstRetryMs;
    int m_lastRetryMs = kLastRetryMs;
    int m_nextDelayMs = kFirstRetryMs;
    int m_connections = 0;
    QString m_lastFailure;
    QString m_lastTold; // the cause of the last warning
    QElapsedTimer m_connectedAt;
    QByteArray m_head; // the first bytes of a connection, until they show whether it is Telnet
    bool m_headChecked = false;
    bool m_refusing = false; // a Telnet server was met: closing
};
