#include "device/network/Rfc2217ListenDevice.h"

namespace {

constexpr quint8 kDeltaCts = 0x01;
constexpr quint8 kDeltaDsr = 0x02;

} // namespace

Rfc2217ListenDevice::Rfc2217ListenDevice(QObject* parent) : TcpListenDevice(parent) {
    m_settle.setParent(this);
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        if (hasHost())
            setPeerReady(true);
    });
}

ComPortLine Rfc2217ListenDevice::panelLine() const {
    return ComPortLine::fromSerial(line().baud, line().dataBits, line().parity, line().stopBits);
}

QString Rfc2217ListenDevice::panelLineText() const {
    return panelLine().text();
}

QString Rfc2217ListenDevice::hostLineText() const {
    return m_server.requestedLine(panelLine()).text();
}

QString Rfc2217ListenDevice::peerRequest() const {
    return hasHost() ? m_server.requestText(panelLine()) : QString();
}

QString Rfc2217ListenDevice::endpointState() const {
    QString text = TcpListenDevice::endpointState();
    if (!hasHost())
        return text;
    const QString request = peerRequest();
    if (!request.isEmpty()) {
        text += QStringLiteral(", ") + request;
        if (hostLineText() != panelLineText())
            text += QStringLiteral("; panel is ") + panelLineText();
    }
    if (m_server.breakOn())
        text += QStringLiteral(", BREAK on");
    return text;
}

std::optional<ModemInputs> Rfc2217ListenDevice::modemInputs() const {
    if (!isOpen())
        return std::nullopt;
    const bool host = hasHost();
    return ModemInputs{host && m_server.rts(), host && m_server.dtr(), false, false};
}

void Rfc2217ListenDevice::onHostConnected() {
    m_server.reset();
    m_modemStateSent = false;
    startTelnet(false);
    m_settle.start();
}

void Rfc2217ListenDevice::onHostDisconnected() {
    m_server.reset();
    m_settle.stop();
}

// Data from the host: it has opened its port. Anything else restarts the quiet time.
void Rfc2217ListenDevice::onReceived(const QByteArray& raw, const QByteArray& data) {
    if (!hasHost() || hasPeer() || raw.isEmpty())
        return;
    if (!data.isEmpty()) {
        m_settle.stop();
        setPeerReady(true);
    } else {
        m_settle.start();
    }
}

void Rfc2217ListenDevice::onComPortCommand(const TelnetParser::ComPortCommand& command) {
    if (command.code < ComPortAccessServer::kServerOffset && !m_modemStateSent) {
        m_modemStateSent = true;
        notifyModemState(0);
    }
    const ComPortAccessServer::Answer answer = m_server.handle(command, panelLine());
    if (!answer.bytes.isEmpty())
        sendRaw(answer.bytes);
    if (answer.linesChanged)
        emit modemInputsChanged();
    if (answer.requestChanged || command.code == ComPortAccessServer::SetControl)
        emit endpointStateChanged();
}

// Only to a host that agreed to the COM port option: to any other the bytes would be noise.
void Rfc2217ListenDevice::notifyModemState(quint8 changed) {
    if (!hasHost() || !telnet() || !telnet()->peerUsesComPort())
        return;
    sendRaw(m_server.modemStateNotice(m_rts, m_dtr, changed));
}

bool Rfc2217ListenDevice::setRts(bool on) {
    if (!isOpen())
        return false;
    const bool changed = m_rts != on;
    m_rts = on;
    if (changed)
        notifyModemState(kDeltaCts);
    return true;
}

bool Rfc2217ListenDevice::setDtr(bool on) {
    if (!isOpen())
        return false;
    const bool changed = m_dtr != on;
    m_dtr = on;
    if (changed)
        notifyModemState(kDeltaDsr);
    return true;
}
