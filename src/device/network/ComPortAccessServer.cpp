#include "device/network/ComPortAccessServer.h"

#include <QtEndian>

namespace {

constexpr quint8 kCtsBit = 0x10;
constexpr quint8 kDsrBit = 0x20;

QByteArray Byte(int value) {
    return QByteArray(1, char(quint8(value)));
}

QByteArray Be32(quint32 value) {
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

} // namespace

void ComPortAccessServer::reset() {
    *this = ComPortAccessServer();
}

bool ComPortAccessServer::hasRequest() const {
    return m_baud || m_dataBits || m_parity || m_stopSize || m_flow;
}

ComPortLine ComPortAccessServer::requestedLine(const ComPortLine& panel) const {
    return ComPortLine{m_baud.value_or(panel.baud), m_dataBits.value_or(panel.dataBits),
                       m_parity.value_or(panel.parity), m_stopSize.value_or(panel.stopSize)};
}

QString ComPortAccessServer::requestText(const ComPortLine& panel) const {
    if (!hasRequest())
        return QString();
    QString text = QStringLiteral("host asked ") + requestedLine(panel).text();
    if (m_flow)
        text += QStringLiteral(", ") + ComPortLine::flowControlText(*m_flow);
    return text;
}

QByteArray ComPortAccessServer::modemStateNotice(bool controlRts, bool controlDtr,
                                                 quint8 changed) const {
    const quint8 state = quint8((controlRts ? kCtsBit : 0) | (controlDtr ? kDsrBit : 0) | changed);
    return TelnetParser::comPortCommand(NotifyModemState + kServerOffset,
                                        Byte(quint8(state & m_modemMask)));
}

ComPortAccessServer::Answer ComPortAccessServer::handle(const TelnetParser::ComPortCommand& command,
                                                        const ComPortLine& panel) {
    Answer answer;
    if (command.code >= kServerOffset || command.code < 0)
        return answer;
    const bool hadRequest = hasRequest();
    const ComPortLine before = requestedLine(panel);
    const std::optional<int> flowBefore = m_flow;
    const bool rtsBefore = m_rts;
    const bool dtrBefore = m_dtr;
    const quint8 first = command.value.isEmpty() ? 0 : quint8(command.value.at(0));
    auto reply = [&](const QByteArray& value) {
        answer.bytes = TelnetParser::comPortCommand(command.code + kServerOffset, value);
    };
    switch (command.code) {
    case Signature:
        if (command.value.isEmpty())
            reply(QByteArrayLiteral("Kavro"));
        break;
    case SetBaudRate:
        if (command.value.size() == 4) {
            const quint32 baud = qFromBigEndian<quint32>(command.value.constData());
            if (baud > 0 && baud <= quint32(kMaxBaud))
                m_baud = qint32(baud);
        }
        reply(Be32(quint32(m_baud.value_or(panel.baud))));
        break;
    case SetDataSize:
        if (first >= 5 && first <= 8)
            m_dataBits = first;
        reply(Byte(m_dataBits.value_or(panel.dataBits)));
        break;
    case SetParity:
        if (first >= 1 && first <= 5)
            m_parity = first;
        reply(Byte(m_parity.value_or(panel.parity)));
        break;
    case SetStopSize:
        if (first >= 1 && first <= 3)
            m_stopSize = first;
        reply(Byte(m_stopSize.value_or(panel.stopSize)));
        break;
    case SetControl:
        reply(Byte(control(first)));
        break;
    case SetLineStateMask:
    case PurgeData:
        reply(command.value);
        break;
    case SetModemStateMask:
        m_modemMask = first;
        reply(command.value);
        break;
    default:
        break; // notifications and flow control suspension: nothing this side does
    }
    answer.linesChanged = m_rts != rtsBefore || m_dtr != dtrBefore;
    answer.requestChanged =
        hasRequest() != hadRequest || requestedLine(panel) != before || m_flow != flowBefore;
    return answer;
}

quint8 ComPortAccessServer::control(quint8 value) {
    switch (value) {
    case 0:
        return quint8(m_flow.value_or(1));
    case 1:
    case 2:
    case 3:
        m_flow = value;
        return value;
    case 4:
        return m_break ? 5 : 6;
    case 5:
    case 6:
        m_break = value == 5;
        return value;
    case 7:
        return m_dtr ? 8 : 9;
    case 8:
    case 9:
        m_dtr = value == 8;
        return value;
    case 10:
        return m_rts ? 11 : 12;
    case 11:
    case 12:
        m_rts = value == 11;
        return value;
    case 13:
        return quint8(m_inboundFlow.value_or(14));
    default:
        if (value >= 14 && value <= 19)
            m_inboundFlow = value;
        return value;
    }
}
