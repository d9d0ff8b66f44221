#pragma once

#include "device/serial/SerialDevice.h"

#include <QString>

// The line settings as RFC 2217 carries them: the rate, the data size, the parity by its code
// (1 none, 2 odd, 3 even, 4 mark, 5 space) and the stop size by its code (1: 1, 2: 2, 3: 1.5),
// written as a person reads them ("9600 7E2").
struct ComPortLine {
    qint32 baud = 9600;
    int dataBits = 8;
    int parity = 1;
    int stopSize = 1;

    static ComPortLine fromSerial(qint32 baud, int dataBits, SerialParity parity, int stopBits);
    static int parityCode(SerialParity parity);
    // "9600 8N1"
    QString text() const;
    // SET-CONTROL's flow control values as words: 1 "no flow control", 2 "Xon/Xoff", 3
    // "RTS/CTS"; the inbound ones (14 to 19) alike; empty for any other value.
    static QString flowControlText(int value);
    bool operator==(const ComPortLine&) const = default;
};
