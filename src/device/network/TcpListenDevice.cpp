#include "device/network/TcpListenDevice.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

QString PeerText(const QTcpSocket* socket) {
    const QString address = socket->peerAddress().toString();
    const QString shown = address.contains(QLatin1Char(':'))
                              ? QLatin1Char('[') + address + QLatin1Char(']')
                              : address;
    return shown + QLatin1Char(':') + QString::number(socket->peerPort());
}

} // namespace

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
    m_replaced = 0;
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

NetworkAddress TcpListenDevice::boundAddress() const {
    NetworkAddress shown = address();
    if (m_server)
        shown.port = listeningPort();
    return shown;
}

QString TcpListenDevice::endpointState() const {
    if (!isOpen())
        return QString();
    QString text = boundAddress().text();
    if (!hasHost())
        return text + QStringLiteral(", waiting for a host");
    text += QStringLiteral(", host ") + hostName();
    if (!hasPeer())
        text += QStringLiteral(" (opening its port)");
    return text;
}

void TcpListenDevice::onNewConnection() {
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        if (hasHost()) {
            const qint64 silentMs = msSinceTraffic();
            if (m_idleTimeoutMs > 0 && silentMs >= m_idleTimeoutMs) {
                ++m_replaced;
                qWarning().noquote()
                    << QStringLiteral("%1: host %2 was silent for %3 s, %4 takes its place")
                           .arg(boundAddress().text(), hostName())
                           .arg(silentMs / 1000.0, 0, 'f', 1)
                           .arg(PeerText(socket));
                detachHost();
            } else {
                ++m_refused;
                qWarning().noquote()
                    << QStringLiteral("%1: refused host %2, %3 is connected")
                           .arg(boundAddress().text(), PeerText(socket), hostName());
                socket->abort();
                socket->deleteLater();
                continue;
            }
        }
        attachHost(socket);
    }
}
