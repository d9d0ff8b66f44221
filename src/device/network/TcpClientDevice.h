#pragma once

#include "device/network/NetworkSerialDevice.h"

#include <QTimer>

class QTcpSocket;

// tcp:HOST:PORT: a device server in TCP client mode. Open starts connecting to the host and the
// port is open from then on; when the connection fails or drops, the next attempt follows after a
// delay that starts at kFirstRetryMs and doubles up to kLastRetryMs (back to the first once a
// connection stood). The bytes are the tape's, raw.
class TcpClientDevice : public NetworkSerialDevice {
    Q_OBJECT
public:
    static constexpr int kFirstRetryMs = 500;
    static constexpr int kLastRetryMs = 10000;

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

protected:
    void onHostDisconnected() override;

private:
    void connectNow();
    void onConnected();
    void onConnectFailed();
    void scheduleRetry();

    QTimer m_retry;
    QTcpSocket* m_attempt = nullptr; // connecting, not yet the host
    int m_firstRetryMs = kFirstRetryMs;
    int m_lastRetryMs = kLastRetryMs;
    int m_nextDelayMs = kFirstRetryMs;
    int m_connections = 0;
    QString m_lastFailure;
};
