#include "device/network/TcpClientDevice.h"

#include "device/network/TelnetParser.h"

#include <QDebug>
#include <QMetaObject>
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
    if (!takeAddress(path, kind()))
        return false;
    setOpen(true);
    m_connections = 0;
    m_nextDelayMs = m_firstRetryMs;
    m_lastFailure.clear();
    m_lastTold.clear();
    m_refusing = false;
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
        return text + (hasPeer() ? QStringLiteral(", connected")
                                 : QStringLiteral(", connected, setting up the line"));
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
    m_connectedAt.start();
    attachHost(socket);
}

void TcpClientDevice::onHostConnected() {
    m_head.clear();
    m_headChecked = speaksTelnet();
}

void TcpClientDevice::onConnectFailed() {
    QTcpSocket* socket = std::exchange(m_attempt, nullptr);
    if (!socket)
        return;
    const QString cause = socket->errorString();
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    fail(cause);
}

// A connection that ended before it stood is a failed attempt too: the delay goes on growing.
void TcpClientDevice::onHostDisconnected() {
    if (!isOpen() || m_refusing)
        return;
    const bool stood = m_connectedAt.isValid() &&
                       (m_connectedAt.elapsed() >= kStandingMs || connectionTraffic() > 0);
    if (stood) {
        m_nextDelayMs = m_firstRetryMs;
        m_lastFailure = QStringLiteral("the connection ended");
        m_lastTold.clear();
        scheduleRetry();
        return;
    }
    fail(QStringLiteral("the server closed the connection after %1 s")
             .arg(m_connectedAt.isValid() ? m_connectedAt.elapsed() / 1000.0 : 0.0, 0, 'f', 1));
}

void TcpClientDevice::fail(const QString& cause) {
    m_lastFailure = cause;
    // The time in a "closed after" cause changes little: it is the same cause.
    const QString kindOfCause = cause.section(QLatin1String(" after "), 0, 0);
    if (kindOfCause != m_lastTold) {
        m_lastTold = kindOfCause;
        qWarning().noquote() << QStringLiteral("%1: %2; trying again after %3 s, then less often")
                                    .arg(address().text(), cause)
                                    .arg(m_nextDelayMs / 1000.0, 0, 'f', 1);
    }
    scheduleRetry();
}

void TcpClientDevice::scheduleRetry() {
    if (!isOpen())
        return;
    m_retry.start(m_nextDelayMs);
    m_nextDelayMs = qMin(m_nextDelayMs * 2, m_lastRetryMs);
    emit endpointStateChanged();
}

// The first bytes received tell, when they come as a greeting (within kTelnetGreetingMs of the
// connection): IAC, a negotiation verb (WILL, WONT, DO, DONT or SB) and an option a Telnet server
// offers (0 to kMostGreetingOption) is a Telnet server. No tape begins so.
QByteArray TcpClientDevice::decode(const QByteArray& raw) {
    if (m_refusing || raw.isEmpty())
        return QByteArray();
    if (!m_headChecked && m_head.isEmpty() && m_connectedAt.elapsed() > kTelnetGreetingMs)
        m_headChecked = true; // past a server's greeting: whatever comes is data
    if (m_headChecked)
        return NetworkSerialDevice::decode(raw);
    m_head.append(raw);
    const auto at = [this](int i) { return quint8(m_head.at(i)); };
    const bool greeting = at(0) == TelnetParser::kIac &&
                          (m_head.size() < 2 || (at(1) >= TelnetParser::kSb && at(1) < 255)) &&
                          (m_head.size() < 3 || at(2) <= kMostGreetingOption);
    if (!greeting) {
        m_headChecked = true;
        return NetworkSerialDevice::decode(std::exchange(m_head, QByteArray()));
    }
    if (m_head.size() < 3)
        return QByteArray(); // the next bytes decide
    m_refusing = true;
    m_head.clear();
    // The control names the port before the message ("tcp:h:4001 lost: ...").
    const QString message =
        QStringLiteral("the server speaks Telnet (a device server in telnet or RFC 2217 mode); "
                       "use rfc2217:%1 for it")
            .arg(address().text().mid(address().text().indexOf(QLatin1Char(':')) + 1));
    // Not from inside the read of the connection: the close follows in the event loop.
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            if (!isOpen())
                return;
            close();
            emit lost(message);
        },
        Qt::QueuedConnection);
    return QByteArray();
}
