#include "device/network/TcpListenDevice.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

TcpListenDevice::TcpListenDevice(QObject* parent) : NetworkSerialDevice(parent) {}

TcpListenDevice::~TcpListenDevice() {
    close();
}

bool TcpListenDevice::open(const QString& path) {
    if (isOpen())
        return false;
    if (!takeAddress(path, kind()))
        return false;
    auto* server = new QTcpServer(this);
    if (!server->listen(QHostAddress(address().host), address().port)) {
        setError(server->errorString());
        delete server;
        return false;
    }
    m_server = server;
    m_refused = 0;
    connect(server, &QTcpServer::newConnection, this, &TcpListenDevice::onNewConnection);
    setOpen(true);
    return true;
}

void TcpListenDevice::close() {
    if (!isOpen())
        return;
    detachHost();
    delete m_server;
    m_server = nullptr;
    setOpen(false);
}

quint16 TcpListenDevice::listeningPort() const {
    return m_server ? m_server->serverPort() : 0;
}

QString TcpListenDevice::endpointState() const {
    if (!isOpen())
        return QString();
    NetworkAddress shown = address();
    shown.port = listeningPort();
    return shown.text() + (hasHost() ? QStringLiteral(", host ") + hostName()
                                     : QStringLiteral(", waiting for a host"));
}

void TcpListenDevice::onNewConnection() {
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        if (hasHost()) {
            ++m_refused;
            qWarning().noquote() << QStringLiteral("%1: refused host %2:%3, %4 is connected")
                                        .arg(address().text(), socket->peerAddress().toString())
                                        .arg(socket->peerPort())
                                        .arg(hostName());
            socket->abort();
            socket->deleteLater();
            continue;
        }
        attachHost(socket);
    }
}
