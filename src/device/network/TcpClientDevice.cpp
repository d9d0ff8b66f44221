#include "device/network/TcpClientDevice.h"

#include <QTcpSocket>

TcpClientDevice::TcpClientDevice(QObject* parent) : NetworkSerialDevice(parent) {
    m_retry.setParent(this);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &TcpClientDevice::connectNow);
}

TcpClientDevice::~TcpClientDevice() {
    close();
}

void TcpClientDevice::setRetryDelays(int firstMs, int lastMs) {
    m_firstRetryMs = qMax(1, firstMs);
    m_lastRetryMs = qMax(m_firstRetryMs, lastMs);
    m_nextDelayMs = m_firstRetryMs;
}

bool TcpClientDevice::open(const QString& path) {
    if (isOpen())
        return false;
    if (!takeAddress(path, NetworkAddress::Kind::TcpClient))
        return false;
    setOpen(true);
    m_connections = 0;
    m_nextDelayMs = m_firstRetryMs;
    m_lastFailure.clear();
    connectNow();
    return true;
}

void TcpClientDevice::close() {
    if (!isOpen())
        return;
    setOpen(false); // first: the host's leaving schedules no retry now
    m_retry.stop();
    if (m_attempt) {
        m_attempt->disconnect(this);
        m_attempt->abort();
        m_attempt->deleteLater();
        m_attempt = nullptr;
    }
    detachHost();
}

QString TcpClientDevice::endpointState() const {
    if (!isOpen())
        return QString();
    const QString text = address().text();
    if (hasHost())
        return text + QStringLiteral(", connected");
    if (m_retry.isActive())
        return text + QStringLiteral(", next attempt in %1 s (%2)")
                          .arg(m_retry.interval() / 1000.0, 0, 'f', 1)
                          .arg(m_lastFailure);
    return text + QStringLiteral(", connecting");
}

void TcpClientDevice::connectNow() {
    if (!isOpen() || hasHost() || m_attempt)
        return;
    m_attempt = new QTcpSocket(this);
    connect(m_attempt, &QTcpSocket::connected, this, &TcpClientDevice::onConnected);
    connect(m_attempt, &QTcpSocket::errorOccurred, this, &TcpClientDevice::onConnectFailed);
    m_attempt->connectToHost(address().host, address().port);
    emit endpointStateChanged();
}

void TcpClientDevice::onConnected() {
    QTcpSocket* socket = std::exchange(m_attempt, nullptr);
    if (!socket)
        return;
    socket->disconnect(this);
    ++m_connections;
    m_nextDelayMs = m_firstRetryMs;
    m_lastFailure.clear();
    attachHost(socket);
}

void TcpClientDevice::onConnectFailed() {
    QTcpSocket* socket = std::exchange(m_attempt, nullptr);
    if (!socket)
        return;
    m_lastFailure = socket->errorString();
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    scheduleRetry();
}

void TcpClientDevice::onHostDisconnected() {
    if (isOpen())
        scheduleRetry();
}

void TcpClientDevice::scheduleRetry() {
    if (!isOpen())
        return;
    m_retry.start(m_nextDelayMs);
    m_nextDelayMs = qMin(m_nextDelayMs * 2, m_lastRetryMs);
    emit endpointStateChanged();
}
