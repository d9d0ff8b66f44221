#include "device/network/ComPortClient.h"

#include "device/network/ComPortAccessServer.h"

#include <QtEndian>

namespace {

constexpr quint8 kCtsBit = 0x10;
constexpr quint8 kDsrBit = 0x20;
constexpr quint8 kNoFlowControl = 1;

QByteArray Byte(int value) {
    return QByteArray(1, char(quint8(value)));
}

QByteArray Be32(quint32 value) {
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The requests waited for: the line settings, and SET-CONTROL's flow control (0 to 3).
bool Awaited(int code, const QByteArray& value) {
    if (code >= ComPortAccessServer::SetBaudRate && code <= ComPortAccessServer::SetStopSize)
        return true;
    return code == ComPortAccessServer::SetControl && value.size() == 1 && quint8(value.at(0)) <= 3;
}

} // namespace

void ComPortClient::reset() {
    *this = ComPortClient();
}

QByteArray ComPortClient::request(int code, const QByteArray& value) {
    ++m_sent;
    if (Awaited(code, value)) {
        ++m_awaited;
        ++m_awaitedByCode[code];
    }
    return TelnetParser::comPortCommand(code, value);
}

QByteArray ComPortClient::openingRequests(const ComPortLine& line, bool rts, bool dtr) {
    m_asked.reset();
    QByteArray bytes = lineRequests(line);
    bytes += controlRequest(kNoFlowControl);
    bytes += controlRequest(dtr ? 8 : 9);
    bytes += controlRequest(rts ? 11 : 12);
    bytes += request(ComPortAccessServer::SetModemStateMask, Byte(kModemStateMask));
    return bytes;
}

QByteArray ComPortClient::lineRequests(const ComPortLine& line) {
    QByteArray bytes;
    if (!m_asked || m_asked->baud != line.baud)
        bytes += request(ComPortAccessServer::SetBaudRate, Be32(quint32(qMax(1, line.baud))));
    if (!m_asked || m_asked->dataBits != line.dataBits)
        bytes += request(ComPortAccessServer::SetDataSize, Byte(line.dataBits));
    if (!m_asked || m_asked->parity != line.parity)
        bytes += request(ComPortAccessServer::SetParity, Byte(line.parity));
    if (!m_asked || m_asked->stopSize != line.stopSize)
        bytes += request(ComPortAccessServer::SetStopSize, Byte(line.stopSize));
    m_asked = line;
    return bytes;
}

QByteArray ComPortClient::controlRequest(quint8 value) {
    return request(ComPortAccessServer::SetControl, Byte(value));
}

std::optional<ComPortLine> ComPortClient::confirmedLine() const {
    if (!m_baud || !m_dataBits || !m_parity || !m_stopSize)
        return std::nullopt;
    return ComPortLine{*m_baud, *m_dataBits, *m_parity, *m_stopSize};
}

ComPortClient::Update ComPortClient::handle(const TelnetParser::ComPortCommand& command) {
    Update update;
    const int code = command.code - kServerOffset;
    if (code < 0)
        return update; // a client's request: no server sends those
    if (code < kServerOffset && Awaited(code, command.value) && m_awaitedByCode[code] > 0) {
        --m_awaitedByCode[code];
        --m_awaited;
    }
    const std::optional<ComPortLine> before = confirmedLine();
    const int first = command.value.isEmpty() ? -1 : quint8(command.value.at(0));
    switch (code) {
    case ComPortAccessServer::SetBaudRate:
        if (command.value.size() == 4) {
            const quint32 baud = qFromBigEndian<quint32>(command.value.constData());
            if (baud > 0 && baud <= quint32(ComPortAccessServer::kMaxBaud))
                m_baud = qint32(baud);
        }
        break;
    case ComPortAccessServer::SetDataSize:
        if (first >= 5 && first <= 8)
            m_dataBits = first;
        break;
    case ComPortAccessServer::SetParity:
        if (first >= 1 && first <= 5)
            m_parity = first;
        break;
    case ComPortAccessServer::SetStopSize:
        if (first >= 1 && first <= 3)
            m_stopSize = first;
        break;
    case ComPortAccessServer::SetControl:
        if (first >= 1 && first <= 3)
            m_flow = first;
        break;
    case ComPortAccessServer::NotifyModemState:
        if (first >= 0) {
            const bool cts = (first & kCtsBit) != 0;
            const bool dsr = (first & kDsrBit) != 0;
            update.modemInputsChanged = !m_modemStateKnown || cts != m_cts || dsr != m_dsr;
            m_cts = cts;
            m_dsr = dsr;
            m_modemStateKnown = true;
        }
        break;
    default:
        break;
    }
    update.confirmedChanged = confirmedLine() != before || code == ComPortAccessServer::SetControl;
    return update;
}
