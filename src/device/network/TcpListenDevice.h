#pragma once

#include "device/network/NetworkSerialDevice.h"

class QTcpServer;

// tcp-listen:[ADDR:]PORT: a device server in TCP server mode. Open listens (on 127.0.0.1 unless
// the address names another; port 0: the system picks one, and endpointState(),
// endpointAddress() and every message show it) and the port is open from then on, with or
// without a host. The bytes are the tape's, raw. Opening fails when the address cannot be
// listened on (in use, not of this machine), with the system's message.
//
// One host is connected at a time. A second connection is refused (closed at once, with a
// warning naming both), unless an idle limit is set (setIdleTimeoutMs()) and the connected host
// has been silent longer than that -- nothing received from it, nothing written to it: then the
// newcomer takes its place, with a warning naming both, and what was still undelivered to the
// silent one counts as lost. When the host leaves, the next one may connect.
class TcpListenDevice : public NetworkSerialDevice {
    Q_OBJECT
public:
    explicit TcpListenDevice(QObject* parent = nullptr);
    ~TcpListenDevice() override;

    bool open(const QString& path) override;
    void close() override;
    QString endpointState() const override;
    void setIdleTimeoutMs(int ms) override { m_idleTimeoutMs = qMax(0, ms); }
    int idleTimeoutMs() const { return m_idleTimeoutMs; }

    // The port listened on (the system's choice for port 0); 0 while closed.
    quint16 listeningPort() const;
    // Hosts refused because another was connected, since the endpoint opened.
    int refusedHosts() const { return m_refused; }
    // Silent hosts that gave way to a new one, since the endpoint opened.
    int replacedHosts() const { return m_replaced; }

protected:
    // The kind of address this endpoint opens.
    virtual NetworkAddress::Kind kind() const { return NetworkAddress::Kind::TcpListen; }
    NetworkAddress boundAddress() const override;

private:
    void onNewConnection();

    QTcpServer* m_server = nullptr;
    int m_refused = 0;
    int m_replaced = 0;
    int m_idleTimeoutMs = 0;
};
