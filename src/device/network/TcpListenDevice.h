#pragma once

#include "device/network/NetworkSerialDevice.h"

class QTcpServer;

// tcp-listen:[ADDR:]PORT: a device server in TCP server mode. Open listens (on 127.0.0.1 unless
// the address names another) and the port is open from then on, with or without a host. One host
// is connected at a time: a second one is refused, its connection closed at once, with a warning
// that names both. When the host leaves, the next one may connect. The bytes are the tape's,
// raw. Opening fails when the address cannot be listened on (in use, not of this machine), with
// the system's message.
class TcpListenDevice : public NetworkSerialDevice {
    Q_OBJECT
public:
    explicit TcpListenDevice(QObject* parent = nullptr);
    ~TcpListenDevice() override;

    bool open(const QString& path) override;
    void close() override;
    QString endpointState() const override;

    // The port listened on (the system's choice for port 0); 0 while closed.
    quint16 listeningPort() const;
    // Hosts refused because another was connected, since the endpoint opened.
    int refusedHosts() const { return m_refused; }

protected:
    // The kind of address this endpoint opens.
    virtual NetworkAddress::Kind kind() const { return NetworkAddress::Kind::TcpListen; }

private:
    void onNewConnection();

    QTcpServer* m_server = nullptr;
    int m_refused = 0;
};
