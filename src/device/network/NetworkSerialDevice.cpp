#include "device/network/NetworkSerialDevice.h"

#include <QDebug>
#include <QMetaObject>
#include <QTcpSocket>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What the system holds of a socket: ioctl's count, 0 when it cannot tell.
qint64 SocketCount(int fd, unsigned long request) {
    int count = 0;
    if (fd < 0 || ::ioctl(fd, request, &count) != 0)
        return 0;
    return qMax(0, count);
}

// Whether the connection was reset by the host (not closed in order): its state is CLOSED while
// this side has not closed it yet.
bool WasReset(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    return fd >= 0 && ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_state == TCP_CLOSE;
}

// The most read from the system's buffer of a connection that has ended (it holds a few MB at
// most).
constexpr qint64 kMostRestBytes = 64 * 1024 * 1024;

} // namespace

NetworkSerialDevice::NetworkSerialDevice(QObject* parent) : SerialDevice(parent) {
    m_drainPoll.setParent(this);
    m_drainPoll.setInterval(kDrainPollMs);
    connect(&m_drainPoll, &QTimer::timeout, this, [this] {
        forgetDelivered();
        watchDrain();
    });
}

NetworkSerialDevice::~NetworkSerialDevice() {
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket.data();
    }
    if (m_watchFd >= 0)
        ::close(m_watchFd);
}

bool NetworkSerialDevice::takeAddress(const QString& path, NetworkAddress::Kind kind) {
    m_error.clear();
    const std::optional<NetworkAddress> address = ParseNetworkAddress(path);
    if (!address || address->kind != kind) {
        m_error = QStringLiteral("Not a network address: ") + path;
        return false;
    }
    m_address = *address;
    m_lost = 0;
    m_dropping = false;
    m_input.clear();
    m_inputStart = 0;
    m_resets = 0;
    return true;
}

QString NetworkSerialDevice::endpointAddress() const {
    return m_open ? boundAddress().text() : QString();
}

bool NetworkSerialDevice::setBaudRate(qint32 baud) {
    m_line.baud = baud;
    onLineSettingsChanged();
    emit endpointStateChanged();
    return true;
}

bool NetworkSerialDevice::setDataBits(int bits) {
    if (bits < 5 || bits > 8)
        return false;
    m_line.dataBits = bits;
    onLineSettingsChanged();
    emit endpointStateChanged();
    return true;
}

bool NetworkSerialDevice::setStopBits(int bits) {
    if (bits != 1 && bits != 2)
        return false;
    m_line.stopBits = bits;
    onLineSettingsChanged();
    emit endpointStateChanged();
    return true;
}

bool NetworkSerialDevice::setParity(SerialParity parity) {
    m_line.parity = parity;
    onLineSettingsChanged();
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

qint64 NetworkSerialDevice::msSinceTraffic() const {
    return m_socket && m_lastTraffic.isValid() ? m_lastTraffic.elapsed() : 0;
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
    socket->setReadBufferSize(qMax(kSocketReadBufferBytes, m_inputLimit));
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_watchFd = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    connect(socket, &QTcpSocket::readyRead, this, &NetworkSerialDevice::onSocketReadable);
    connect(socket, &QTcpSocket::disconnected, this, &NetworkSerialDevice::onSocketGone);
    connect(socket, &QTcpSocket::errorOccurred, this, &NetworkSerialDevice::onSocketGone);
    connect(socket, &QTcpSocket::bytesWritten, this, &NetworkSerialDevice::onSocketBytesWritten);
    m_pieces.clear();
    m_ackedWire = m_wireTotal;
    m_ackedData = m_dataTotal;
    m_lastQueued = 0;
    m_lastTraffic.start();
    m_connectionTraffic = 0;
    m_telnet.reset();
    m_telnetFailing = false;
    m_peerReady = readyOnConnect();
    if (m_peerReady)
        m_dropping = false;
    onHostConnected();
    emit modemInputsChanged();
    emit endpointStateChanged();
    if (m_peerReady)
        emit peerChanged();
    if (socket->bytesAvailable() > 0)
        schedulePull();
}

// What the host sent before it left is still read: this program's buffer of the connection, then
// the system's (through the second descriptor, which Qt's close leaves open). What it had not
// taken of ours is counted as lost before the connection goes.
void NetworkSerialDevice::detachHost() {
    QTcpSocket* socket = m_socket.data();
    if (!socket)
        return;
    socket->disconnect(this);
    const QString host = hostName();
    const qint64 undelivered = dataBehind(unackedWire());
    const bool reset = WasReset(m_watchFd);
    QByteArray rest = socket->readAll();
    m_socket.clear();
    socket->abort();
    socket->deleteLater();
    if (m_watchFd >= 0) {
        char buffer[65536];
        while (rest.size() < kMostRestBytes) {
            const ssize_t n = ::recv(m_watchFd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0)
                break;
            rest.append(buffer, n);
        }
        ::close(m_watchFd);
        m_watchFd = -1;
    }
    m_drainPoll.stop();
    m_pieces.clear();
    m_ackedWire = m_wireTotal;
    m_ackedData = m_dataTotal;
    m_lastQueued = 0;
    if (!rest.isEmpty() && !m_telnetFailing) {
        const QByteArray data = decode(rest);
        if (!data.isEmpty()) {
            m_input.append(data);
            schedulePull();
        }
    }
    if (reset) {
        ++m_resets;
        qWarning().noquote() << QStringLiteral("%1: host %2 reset the connection (a host that "
                                               "closes with bytes of Kavro's unread does): what it "
                                               "had not sent yet is lost")
                                    .arg(boundAddress().text(), host);
    }
    if (undelivered > 0) {
        m_lost += undelivered;
        qWarning().noquote() << QStringLiteral("%1: the connection of %2 ended with %3 written "
                                               "bytes not delivered (%4 lost so far)")
                                    .arg(boundAddress().text(), host)
                                    .arg(undelivered)
                                    .arg(m_lost);
    }
    const bool hadPeer = m_peerReady;
    m_peerReady = false;
    m_telnet.reset();
    onHostDisconnected();
    emit modemInputsChanged();
    emit endpointStateChanged();
    if (hadPeer)
        emit peerChanged();
}

void NetworkSerialDevice::dropHost(const QString& why) {
    if (!m_socket)
        return;
    qWarning().noquote() << QStringLiteral("%1: closed the connection of %2: %3")
                                .arg(boundAddress().text(), hostName(), why);
    detachHost();
}

void NetworkSerialDevice::setPeerReady(bool ready) {
    if (m_peerReady == ready)
        return;
    m_peerReady = ready;
    if (ready)
        m_dropping = false;
    emit endpointStateChanged();
    if (hasHost())
        emit peerChanged();
}

void NetworkSerialDevice::onSocketGone() {
    if (m_socket)
        detachHost();
}

void NetworkSerialDevice::onSocketReadable() {
    takeFromSocket();
}

void NetworkSerialDevice::onSocketBytesWritten() {
    forgetDelivered();
    watchDrain();
}

// Takes from the connection as much as the input has room for (a decoder gives back no more than
// it got) and tells once if anything came.
void NetworkSerialDevice::takeFromSocket() {
    if (!m_open || !m_socket)
        return;
    const qint64 before = bytesAvailable();
    while (m_socket && m_socket->bytesAvailable() > 0) {
        const qint64 room = m_inputLimit - bytesAvailable();
        if (room <= 0)
            break;
        if (m_inputStart > 0) {
            m_input.remove(0, m_inputStart);
            m_inputStart = 0;
        }
        const QByteArray raw = m_socket->read(room);
        if (raw.isEmpty())
            break;
        m_lastTraffic.restart();
        const QByteArray data = decode(raw);
        m_connectionTraffic += data.size();
        m_input.append(data);
        onReceived(raw, data);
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

void NetworkSerialDevice::loseWritten(qint64 bytes) {
    m_lost += bytes;
    if (m_dropping)
        return;
    m_dropping = true;
    const QString why =
        hasHost()
            ? QStringLiteral("host %1 is not ready yet (it is opening its port)").arg(hostName())
            : QStringLiteral("no host connected");
    qWarning().noquote() << QStringLiteral("%1: %2, written bytes are dropped (%3 so far)")
                                .arg(boundAddress().text(), why)
                                .arg(m_lost);
}

qint64 NetworkSerialDevice::write(const QByteArray& bytes) {
    if (!m_open || bytes.isEmpty())
        return 0;
    if (!hasPeer()) {
        loseWritten(bytes.size());
        return bytes.size();
    }
    m_lastTraffic.restart();
    m_connectionTraffic += bytes.size();
    push(encode(bytes), bytes.size());
    return bytes.size();
}

bool NetworkSerialDevice::sendRaw(const QByteArray& bytes) {
    if (!m_socket)
        return false;
    push(bytes, 0);
    return true;
}

// Consecutive pieces of the same kind (data as it is, or Telnet commands) are one piece: the
// list stays short however small the writes.
void NetworkSerialDevice::push(const QByteArray& wire, qint64 dataBytes) {
    if (!m_socket || wire.isEmpty())
        return;
    m_socket->write(wire);
    m_wireTotal += wire.size();
    m_dataTotal += dataBytes;
    const bool plain = wire.size() == dataBytes;
    const bool control = dataBytes == 0;
    bool merged = false;
    if (!m_pieces.empty()) {
        Piece& last = m_pieces.back();
        const Piece start =
            m_pieces.size() > 1 ? m_pieces[m_pieces.size() - 2] : Piece{m_ackedWire, m_ackedData};
        const qint64 lastWire = last.wireEnd - start.wireEnd;
        const qint64 lastData = last.dataEnd - start.dataEnd;
        if ((plain && lastWire == lastData) || (control && lastData == 0)) {
            last = Piece{m_wireTotal, m_dataTotal};
            merged = true;
        }
    }
    if (!merged)
        m_pieces.push_back(Piece{m_wireTotal, m_dataTotal});
    m_socket->flush(); // what the system takes now goes at once, without waiting for the rest
    watchDrain();
}

// Within a piece of doubled 0xFF the data bytes are taken in proportion: off by at most the
// 0xFF bytes of one write.
qint64 NetworkSerialDevice::dataBehind(qint64 wireBytes) const {
    if (wireBytes <= 0)
        return 0;
    const qint64 position = qMax(m_ackedWire, m_wireTotal - wireBytes);
    for (qsizetype i = qsizetype(m_pieces.size()) - 1; i >= 0; --i) {
        const Piece start = i > 0 ? m_pieces[size_t(i - 1)] : Piece{m_ackedWire, m_ackedData};
        if (position >= start.wireEnd) {
            const Piece& piece = m_pieces[size_t(i)];
            const qint64 span = piece.wireEnd - start.wireEnd;
            const qint64 data = span <= 0
                                    ? start.dataEnd
                                    : start.dataEnd + (position - start.wireEnd) *
                                                          (piece.dataEnd - start.dataEnd) / span;
            return m_dataTotal - data;
        }
    }
    return m_dataTotal - m_ackedData;
}

void NetworkSerialDevice::forgetDelivered() {
    if (!m_socket)
        return;
    const qint64 acked = m_wireTotal - unackedWire();
    while (!m_pieces.empty() && m_pieces.front().wireEnd <= acked) {
        m_ackedWire = m_pieces.front().wireEnd;
        m_ackedData = m_pieces.front().dataEnd;
        m_pieces.pop_front();
    }
}

qint64 NetworkSerialDevice::unsentWire() const {
    if (!m_socket)
        return 0;
    return m_socket->bytesToWrite() + SocketCount(m_watchFd, SIOCOUTQNSD);
}

qint64 NetworkSerialDevice::unackedWire() const {
    if (!m_socket)
        return 0;
    return m_socket->bytesToWrite() + SocketCount(m_watchFd, SIOCOUTQ);
}

// The system's queue shrinks without a word: it is looked at every kDrainPollMs while it holds
// bytes, and bytesWritten() tells each time the queue became smaller.
void NetworkSerialDevice::watchDrain() {
    const qint64 queued = bytesQueued();
    if (queued < m_lastQueued)
        emit bytesWritten();
    m_lastQueued = queued;
    if (queued > 0 && m_socket) {
        if (!m_drainPoll.isActive())
            m_drainPoll.start();
    } else {
        m_drainPoll.stop();
    }
}

qint64 NetworkSerialDevice::bytesQueued() const {
    return m_socket ? dataBehind(unsentWire()) : 0;
}

qint64 NetworkSerialDevice::bytesPending() const {
    return m_socket ? m_socket->bytesAvailable() + SocketCount(m_watchFd, FIONREAD) : 0;
}

// Input only: what was written is the host's once taken, and goes out.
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
    const bool more = bytes > m_inputLimit;
    m_inputLimit = qMax<qint64>(1, bytes);
    if (m_socket)
        m_socket->setReadBufferSize(qMax(kSocketReadBufferBytes, m_inputLimit));
    if (more && m_socket && m_socket->bytesAvailable() > 0)
        schedulePull();
}

void NetworkSerialDevice::startTelnet(bool asClient) {
    m_telnet = std::make_unique<TelnetParser>();
    m_telnetFailing = false;
    sendRaw(m_telnet->openingNegotiation(asClient));
}

QByteArray NetworkSerialDevice::encode(const QByteArray& data) {
    return m_telnet ? TelnetParser::escape(data) : data;
}

QByteArray NetworkSerialDevice::decode(const QByteArray& raw) {
    if (!m_telnet)
        return raw;
    TelnetParser::Output out;
    m_telnet->feed(raw.constData(), raw.size(), out);
    if (!out.reply.isEmpty())
        sendRaw(out.reply);
    for (const TelnetParser::ComPortCommand& command : out.commands) {
        onComPortCommand(command);
        if (!m_telnet)
            return QByteArray(); // the handler closed the connection
    }
    if (m_telnet->failed() && !m_telnetFailing) {
        // Not from inside the read of the connection: the close follows in the event loop.
        m_telnetFailing = true;
        const QString why = m_telnet->failure();
        QMetaObject::invokeMethod(
            this,
            [this, why] {
                if (m_telnetFailing)
                    dropHost(why);
            },
            Qt::QueuedConnection);
    }
    return out.data;
}
