#include "device/network/Rfc2217ListenDevice.h"

#include <QMetaObject>
#include <QtEndian>

namespace {

constexpr quint8 kCtsBit = 0x10;
constexpr quint8 kDsrBit = 0x20;
constexpr quint8 kDeltaCts = 0x01;
constexpr quint8 kDeltaDsr = 0x02;

QByteArray Byte(int value) {
    return QByteArray(1, char(quint8(value)));
}

QByteArray Be32(quint32 value) {
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QChar ParityLetter(int rfcCode) {
    switch (rfcCode) {
    case 2:
        return QLatin1Char('O');
    case 3:
        return QLatin1Char('E');
    case 4:
        return QLatin1Char('M');
    case 5:
        return QLatin1Char('S');
    default:
        return QLatin1Char('N');
    }
}

int ParityCode(SerialParity parity) {
    return parity == SerialParity::Odd ? 2 : parity == SerialParity::Even ? 3 : 1;
}

QString StopText(int rfcCode) {
    return rfcCode == 2   ? QStringLiteral("2")
           : rfcCode == 3 ? QStringLiteral("1.5")
                          : QStringLiteral("1");
}

QString LineText(qint32 baud, int dataBits, int parityCode, int stopCode) {
    return QString::number(baud) + QLatin1Char(' ') + QString::number(dataBits) +
           ParityLetter(parityCode) + StopText(stopCode);
}

} // namespace

Rfc2217ListenDevice::Rfc2217ListenDevice(QObject* parent) : TcpListenDevice(parent) {}

QString Rfc2217ListenDevice::panelLineText() const {
    return LineText(line().baud, line().dataBits, ParityCode(line().parity), line().stopBits);
}

QString Rfc2217ListenDevice::hostLineText() const {
    return LineText(m_hostBaud.value_or(line().baud), m_hostDataBits.value_or(line().dataBits),
                    m_hostParity.value_or(ParityCode(line().parity)),
                    m_hostStopSize.value_or(line().stopBits));
}

QString Rfc2217ListenDevice::endpointState() const {
    QString text = TcpListenDevice::endpointState();
    if (!hasHost() || (!m_hostBaud && !m_hostDataBits && !m_hostParity && !m_hostStopSize))
        return text;
    const QString host = hostLineText();
    const QString panel = panelLineText();
    text += QStringLiteral(", host asked ") + host;
    if (host != panel)
        text += QStringLiteral(", panel is ") + panel;
    return text;
}

std::optional<ModemInputs> Rfc2217ListenDevice::modemInputs() const {
    if (!isOpen())
        return std::nullopt;
    const bool host = hasHost();
    return ModemInputs{host && m_hostRts, host && m_hostDtr, false, false};
}

void Rfc2217ListenDevice::onHostConnected() {
    m_parser = TelnetParser();
    m_failing = false;
    m_hostBaud.reset();
    m_hostDataBits.reset();
    m_hostParity.reset();
    m_hostStopSize.reset();
    m_hostRts = true;
    m_hostDtr = true;
    m_modemMask = 0xFF;
    m_modemStateSent = false;
    sendRaw(m_parser.openingNegotiation(false));
}

void Rfc2217ListenDevice::onHostDisconnected() {
    m_hostBaud.reset();
    m_hostDataBits.reset();
    m_hostParity.reset();
    m_hostStopSize.reset();
}

QByteArray Rfc2217ListenDevice::encode(const QByteArray& data) {
    return TelnetParser::escape(data);
}

QByteArray Rfc2217ListenDevice::decode(const QByteArray& raw) {
    TelnetParser::Output out;
    m_parser.feed(raw.constData(), raw.size(), out);
    if (!out.reply.isEmpty())
        sendRaw(out.reply);
    for (const TelnetParser::ComPortCommand& command : out.commands)
        handle(command);
    if (m_parser.failed() && !m_failing) {
        // Not from inside the read of the connection: the close follows in the event loop.
        m_failing = true;
        QMetaObject::invokeMethod(
            this, [this] { dropHost(m_parser.failure()); }, Qt::QueuedConnection);
    }
    return out.data;
}

void Rfc2217ListenDevice::reply(int code, const QByteArray& value) {
    sendRaw(TelnetParser::comPortCommand(code + kServerOffset, value));
}

// Requests of the server's codes (a client's echo of them) are no commands to this side.
void Rfc2217ListenDevice::handle(const TelnetParser::ComPortCommand& command) {
    if (command.code >= kServerOffset)
        return;
    if (!m_modemStateSent) {
        m_modemStateSent = true;
        notifyModemState(0);
    }
    const auto first = command.value.isEmpty() ? 0 : quint8(command.value.at(0));
    switch (command.code) {
    case Signature:
        if (command.value.isEmpty())
            reply(Signature, QByteArrayLiteral("Kavro"));
        break;
    case SetBaudRate: {
        const quint32 baud = qFromBigEndian<quint32>(command.value.constData());
        if (baud > 0 && baud <= 4000000)
            m_hostBaud = qint32(baud);
        reply(SetBaudRate, Be32(quint32(m_hostBaud.value_or(line().baud))));
        emit endpointStateChanged();
        break;
    }
    case SetDataSize:
        if (first >= 5 && first <= 8)
            m_hostDataBits = first;
        reply(SetDataSize, Byte(m_hostDataBits.value_or(line().dataBits)));
        emit endpointStateChanged();
        break;
    case SetParity:
        if (first >= 1 && first <= 5)
            m_hostParity = first;
        reply(SetParity, Byte(m_hostParity.value_or(ParityCode(line().parity))));
        emit endpointStateChanged();
        break;
    case SetStopSize:
        if (first >= 1 && first <= 3)
            m_hostStopSize = first;
        reply(SetStopSize, Byte(m_hostStopSize.value_or(line().stopBits)));
        emit endpointStateChanged();
        break;
    case SetControl:
        handleControl(first);
        break;
    case SetLineStateMask:
        reply(SetLineStateMask, command.value);
        break;
    case SetModemStateMask:
        m_modemMask = first;
        reply(SetModemStateMask, command.value);
        break;
    case PurgeData:
        reply(PurgeData, command.value);
        break;
    default:
        break; // notifications and flow control suspension: nothing this side does
    }
}

void Rfc2217ListenDevice::handleControl(quint8 value) {
    const bool rtsBefore = m_hostRts;
    const bool dtrBefore = m_hostDtr;
    quint8 answer = value;
    switch (value) {
    case 0:
    case 1:
    case 2:
    case 3:
        answer = 1; // no flow control of the line's own: the control does its handshake itself
        break;
    case 4:
        answer = 6; // BREAK is off
        break;
    case 7:
        answer = m_hostDtr ? 8 : 9;
        break;
    case 8:
    case 9:
        m_hostDtr = value == 8;
        break;
    case 10:
        answer = m_hostRts ? 11 : 12;
        break;
    case 11:
    case 12:
        m_hostRts = value == 11;
        break;
    default:
        break;
    }
    reply(SetControl, Byte(answer));
    if (m_hostRts != rtsBefore || m_hostDtr != dtrBefore)
        emit modemInputsChanged();
}

quint8 Rfc2217ListenDevice::modemStateBits() const {
    return quint8((m_rts ? kCtsBit : 0) | (m_dtr ? kDsrBit : 0));
}

// Only to a host that agreed to the COM port option: to any other the bytes would be noise.
void Rfc2217ListenDevice::notifyModemState(quint8 changed) {
    if (!hasHost() || !m_parser.peerUsesComPort())
        return;
    reply(NotifyModemState, Byte(quint8((modemStateBits() | changed) & m_modemMask)));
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
