#include "device/network/Rfc2217ClientDevice.h"

Rfc2217ClientDevice::Rfc2217ClientDevice(QObject* parent) : TcpClientDevice(parent) {
    m_setup.setParent(this);
    m_setup.setSingleShot(true);
    m_setup.setInterval(kSetupMs);
    connect(&m_setup, &QTimer::timeout, this, [this] {
        if (hasHost())
            setPeerReady(true);
    });
}

ComPortLine Rfc2217ClientDevice::wantedLine() const {
    return ComPortLine::fromSerial(line().baud, line().dataBits, line().parity, line().stopBits);
}

QString Rfc2217ClientDevice::endpointState() const {
    QString text = TcpClientDevice::endpointState();
    if (!hasHost() || !hasPeer())
        return text;
    const std::optional<ComPortLine> confirmed = m_client.confirmedLine();
    if (!confirmed)
        return text + QStringLiteral(", the server confirmed no line settings");
    text += QStringLiteral(", ") + confirmed->text();
    if (*confirmed != wantedLine())
        text += QStringLiteral(" (asked ") + wantedLine().text() + QLatin1Char(')');
    return text;
}

std::optional<ModemInputs> Rfc2217ClientDevice::modemInputs() const {
    if (!isOpen())
        return std::nullopt;
    const bool host = hasHost();
    return ModemInputs{host && m_client.cts(), host && m_client.dsr(), false, false};
}

void Rfc2217ClientDevice::onHostConnected() {
    TcpClientDevice::onHostConnected();
    m_client.reset();
    m_requested = false;
    startTelnet(true);
    m_setup.start();
}

void Rfc2217ClientDevice::onHostDisconnected() {
    m_setup.stop();
    m_requested = false;
    TcpClientDevice::onHostDisconnected();
}

// The server's agreement comes in a negotiation: the requests go once it is there.
void Rfc2217ClientDevice::onReceived(const QByteArray& raw, const QByteArray& data) {
    (void)raw;
    (void)data;
    if (!hasHost() || m_requested || !telnet() || !telnet()->peerUsesComPort())
        return;
    m_requested = true;
    sendRaw(m_client.openingRequests(wantedLine(), m_rts, m_dtr));
}

void Rfc2217ClientDevice::onComPortCommand(const TelnetParser::ComPortCommand& command) {
    const ComPortClient::Update update = m_client.handle(command);
    if (update.modemInputsChanged)
        emit modemInputsChanged();
    if (update.confirmedChanged)
        emit endpointStateChanged();
    checkReady();
}

void Rfc2217ClientDevice::checkReady() {
    if (m_requested && m_client.awaitedAnswers() == 0 && hasHost() && !hasPeer()) {
        m_setup.stop();
        setPeerReady(true);
    }
}

void Rfc2217ClientDevice::onLineSettingsChanged() {
    if (hasHost() && m_requested)
        sendRaw(m_client.lineRequests(wantedLine()));
}

bool Rfc2217ClientDevice::setRts(bool on) {
    if (!isOpen())
        return false;
    if (m_rts != on && hasHost() && m_requested)
        sendRaw(m_client.controlRequest(on ? 11 : 12));
    m_rts = on;
    return true;
}

bool Rfc2217ClientDevice::setDtr(bool on) {
    if (!isOpen())
        return false;
    if (m_dtr != on && hasHost() && m_requested)
        sendRaw(m_client.controlRequest(on ? 8 : 9));
    m_dtr = on;
    return true;
}
