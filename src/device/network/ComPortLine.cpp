#include "device/network/ComPortLine.h"

namespace {

QChar ParityLetter(int code) {
    switch (code) {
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

QString StopText(int code) {
    return code == 2   ? QStringLiteral("2")
           : code == 3 ? QStringLiteral("1.5")
                       : QStringLiteral("1");
}

} // namespace

int ComPortLine::parityCode(SerialParity parity) {
    return parity == SerialParity::Odd ? 2 : parity == SerialParity::Even ? 3 : 1;
}

ComPortLine ComPortLine::fromSerial(qint32 baud, int dataBits, SerialParity parity, int stopBits) {
    return ComPortLine{baud, dataBits, parityCode(parity), stopBits == 2 ? 2 : 1};
}

QString ComPortLine::text() const {
    return QString::number(baud) + QLatin1Char(' ') + QString::number(dataBits) +
           ParityLetter(parity) + StopText(stopSize);
}

QString ComPortLine::flowControlText(int value) {
    switch (value) {
    case 1:
    case 14:
        return QStringLiteral("no flow control");
    case 2:
    case 15:
        return QStringLiteral("Xon/Xoff");
    case 3:
    case 16:
        return QStringLiteral("RTS/CTS");
    case 17:
        return QStringLiteral("DCD flow control");
    case 18:
        return QStringLiteral("DTR flow control");
    case 19:
        return QStringLiteral("DSR flow control");
    default:
        return QString();
    }
}
