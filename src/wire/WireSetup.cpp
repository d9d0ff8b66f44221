#include "wire/WireSetup.h"

#include <QDataStream>
#include <QIODevice>

namespace {
constexpr quint8 kEncodingVersion = 1;
constexpr qint32 kMaxBaud = 100000000;
} // namespace

QString WireSetup::describe() const {
    const char* code = tapeCode == 1 ? "ISO" : tapeCode == 2 ? "EIA" : "ASCII";
    const char* flowText = flow == Flow::XonXoff  ? "Xon/Xoff"
                           : flow == Flow::RtsCts ? "CTS/RTS"
                                                  : "None";
    return QStringLiteral("%1 %2 %3%4%5 %6")
        .arg(QLatin1String(code))
        .arg(baud)
        .arg(dataBits)
        .arg(QLatin1Char(parity))
        .arg(stopBits)
        .arg(QLatin1String(flowText));
}

QByteArray WireSetup::encode() const {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << kEncodingVersion << quint8(transfer) << qint32(tapeCode) << quint8(flow) << qint32(baud)
        << qint32(dataBits) << qint8(parity) << qint32(stopBits) << qint32(overrunLimit);
    return bytes;
}

std::optional<WireSetup> WireSetup::decode(const QByteArray& bytes) {
    QDataStream in(bytes);
    quint8 version = 0;
    quint8 transfer = 0;
    quint8 flow = 0;
    qint32 code = 0;
    qint32 baud = 0;
    qint32 dataBits = 0;
    qint32 stopBits = 0;
    qint32 limit = 0;
    qint8 parity = 0;
    in >> version >> transfer >> code >> flow >> baud >> dataBits >> parity >> stopBits >> limit;
    // A frame no line has (which would make the character time overflow) is no setup either.
    if (in.status() != QDataStream::Ok || version != kEncodingVersion || transfer > 2 || flow > 2 ||
        (parity != 'N' && parity != 'E' && parity != 'O') || baud < 0 || baud > kMaxBaud ||
        dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2)
        return std::nullopt;
    WireSetup s;
    s.transfer = Transfer(transfer);
    s.tapeCode = code;
    s.flow = Flow(flow);
    s.baud = baud;
    s.dataBits = dataBits;
    s.parity = char(parity);
    s.stopBits = stopBits;
    s.overrunLimit = limit;
    return s;
}
