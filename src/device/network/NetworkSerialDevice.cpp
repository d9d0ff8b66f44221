#include "device/network/NetworkSerialDevice.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMetaObject>
#include <QTcpSocket>
#include <cstring>

NetworkSerialDevice::NetworkSerialDevice(QObject* parent) : SerialDevice(parent) {}

NetworkSerialDevice::~NetworkSerialDevice() {
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket.data();
    }
}

bool NetworkSerialDevice::takeAddress(const QString& path, NetworkAddress::Kind kind) {
    m_error.clear();
    const std::optional<NetworkAddress> address = ParseNetworkAddress(path);
    if (!address || address->kind != kind) {
        m_error = QStringLiteral("Not a network address: ") + path;
        return false;
    }
    m_address = *address;
    m_dropped = 0;
    m_dropping = false;
    m_input.clear();
    m_inputStart = 0;
    return true;
}

bool NetworkSerialDevice::setBaudRate(qint32 baud) {
    m_line.baud = baud;
    emit endpointStateChanged();
    return true;
}

bool NetworkSerialDevice::setDataBits(int bits) {
    if (bits < 5 || bits > 8)
        return false;
    m_line.dataBits = bits;
    emit endpointStateChanged();
    return true;
}

bool NetworkSerialDevice::setStopBits(int bits) {
    if (bits != 1 && bits != 2)
        return false;
    m_line.stopBits = bits;
    emit endpointStateChanged();
    return true;
}

bool NetworkSerialDevice::setParity(SerialParity parity) {
    m_line.parity = parity;
    emit endpointStateChanged();
    return true;
}

bool NetworkSerialDevice::setRts(bool) {
    return false;
}

bool NetworkSerialDevice::setDtr(bool) {
    return false;
}

QString NetworkSerialDevice::hostName() const {
    if (!m_socket)
        return QString();
    const QString address = m_socket->peerAddress().toString();
    const QString shown = address.contains(QLatin1Char(':'))
                              ? QLatin1Char('[') + address + QLatin1Char(']')
                              : address;
    return shown + QLatin1Char(':') + QString::number(m_socket->peerPort());
}

std::optional<ModemInputs> NetworkSerialDevice::modemInputs() const {
    if (!m_open)
        return std::nullopt;
    const bool host = hasHost();
    return ModemInputs{host, host, false, false};
}

void NetworkSerialDevice::attachHost(QTcpSocket* socket) {
    m_socket = socket;
    socket->setParent(this);
    socket->setReadBufferSize(m_readBufferLimit);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, &NetworkSerialDevice::onSocketReadable);
    connect(socket, &QTcpSocket::disconnected, this, &NetworkSerialDevice::onSocketGone);
    connect(socket, &QTcpSocket::errorOccurred, this, &NetworkSerialDevice::onSocketGone);
    connect(socket, &QTcpSocket::bytesWritten, this, &SerialDevice::bytesWritten);
    m_dropping = false;
    onHostConnected();
    emit modemInputsChanged();
    emit endpointStateChanged();
    emit peerChanged();
    if (socket->bytesAvailable() > 0)
        schedulePull();
}

// What the host sent before it left is still read: a program followed at once by the end of the
// connection arrives whole. The socket's buffer is bounded, and so is what this adds.
void NetworkSerialDevice::detachHost() {
    QTcpSocket* socket = m_socket.data();
    if (!socket)
        return;
    socket->disconnect(this);
    QByteArray rest = socket->readAll();
    if (!rest.isEmpty()) {
        const QByteArray data = decode(rest);
        if (!data.isEmpty()) {
            m_input.append(data);
            schedulePull();
        }
    }
    m_socket.clear();
    socket->abort();
    socket->deleteLater();
    onHostDisconnected();
    emit modemInputsChanged();
    emit endpointStateChanged();
    emit peerChanged();
}

void NetworkSerialDevice::dropHost(const QString& why) {
    if (!m_socket)
        return;
    qWarning().noquote() << QStringLiteral("%1: closed the connection of %2: %3")
                                .arg(m_address.text(), hostName(), why);
    detachHost();
}

void NetworkSerialDevice::onSocketGone() {
    if (m_socket)
        detachHost();
}

void NetworkSerialDevice::onSocketReadable() {
    takeFromSocket();
}

// Takes from the connection as much as the input buffer has room for (a decoder gives back no
// more than it got) and tells once if anything came.
void NetworkSerialDevice::takeFromSocket() {
    if (!m_open || !m_socket)
        return;
    const qint64 before = bytesAvailable();
    while (m_socket && m_socket->bytesAvailable() > 0) {
        const qint64 room = m_readBufferLimit - bytesAvailable();
        if (room <= 0)
            break;
        if (m_inputStart > 0) {
            m_input.remove(0, m_inputStart);
            m_inputStart = 0;
        }
        const QByteArray raw = m_socket->read(room);
        if (raw.isEmpty())
            break;
        m_input.append(decode(raw));
    }
    if (bytesAvailable() > before)
        emit readyRead();
}

// readyRead never goes out from inside read(): more bytes are taken from the connection once
// control is back in the event loop.
void NetworkSerialDevice::schedulePull() {
    if (m_pullQueued)
        return;
    m_pullQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pullQueued = false;
            if (m_socket && m_socket->bytesAvailable() > 0)
                takeFromSocket();
            else if (bytesAvailable() > 0)
                emit readyRead();
        },
        Qt::QueuedConnection);
}

qint64 NetworkSerialDevice::read(char* buffer, qint64 maxBytes) {
    if (!m_open || buffer == nullptr || maxBytes <= 0)
        return 0;
    const qint64 count = qMin(maxBytes, bytesAvailable());
    if (count > 0) {
        std::memcpy(buffer, m_input.constData() + m_inputStart, size_t(count));
        m_inputStart += count;
        if (m_inputStart == m_input.size()) {
            m_input.resize(0);
            m_inputStart = 0;
        }
    }
    if (m_socket && m_socket->bytesAvailable() > 0)
        schedulePull();
    return count;
}

qint64 NetworkSerialDevice::write(const QByteArray& bytes) {
    if (!m_open || bytes.isEmpty())
        return 0;
    if (!m_socket) {
        m_dropped += bytes.size();
        if (!m_dropping) {
            m_dropping = true;
            qWarning().noquote() << QStringLiteral("%1: no host connected, written bytes are "
                                                   "dropped (%2 so far)")
                                        .arg(m_address.text())
                                        .arg(m_dropped);
        }
        return bytes.size();
    }
    // The connection's queue takes everything; a writer that must not run ahead asks
    // bytesQueued() first.
    m_socket->write(encode(bytes));
    m_socket->flush(); // what the system takes now goes at once, without waiting for the rest
    return bytes.size();
}

bool NetworkSerialDevice::sendRaw(const QByteArray& bytes) {
    if (!m_socket)
        return false;
    m_socket->write(bytes);
    m_socket->flush();
    return true;
}

qint64 NetworkSerialDevice::bytesQueued() const {
    return m_socket ? m_socket->bytesToWrite() : 0;
}

qint64 NetworkSerialDevice::bytesPending() const {
    return m_socket ? m_socket->bytesAvailable() : 0;
}

void NetworkSerialDevice::purge() {
    if (!m_open)
        return;
    m_input.resize(0);
    m_inputStart = 0;
    if (m_socket) {
        const QByteArray discarded = m_socket->readAll();
        decode(discarded); // a Telnet stream must keep its state across the bytes discarded
    }
}

void NetworkSerialDevice::setReadBufferLimit(qint64 bytes) {
    m_readBufferLimit = qMax<qint64>(1, bytes);
    if (m_socket)
        m_socket->setReadBufferSize(m_readBufferLimit);
}
