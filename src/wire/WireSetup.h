#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

// What a transfer is and how the line is set, as the measurements need it: which way the program
// goes, its tape code, the handshake, the frame and rate, and the overrun the control tolerates.
struct WireSetup {
    enum class Transfer : quint8 { None, Read, Punch };
    enum class Flow : quint8 { XonXoff, RtsCts, None };

    Transfer transfer = Transfer::None;
    int tapeCode = 0; // 0 ASCII, 1 ISO, 2 EIA
    Flow flow = Flow::XonXoff;
    int baud = 9600;
    int dataBits = 8;
    char parity = 'N'; // 'N', 'E' or 'O'
    int stopBits = 1;
    int overrunLimit = 10;

    // Bits a character takes on the line: start bit, data, parity, stop bits.
    int bitsPerCharacter() const { return 1 + dataBits + (parity != 'N' ? 1 : 0) + stopBits; }
    // "READ", "PUNCH", or empty.
    QString transferName() const {
        return transfer == Transfer::Read    ? QStringLiteral("READ")
               : transfer == Transfer::Punch ? QStringLiteral("PUNCH")
                                             : QString();
    }
    // Characters per second the line carries at most.
    double lineCharactersPerSecond() const {
        return baud > 0 ? double(baud) / bitsPerCharacter() : 0.0;
    }
    // How long a character takes on the line, in microseconds.
    qint64 characterTimeUs() const {
        return baud > 0 ? qint64(bitsPerCharacter()) * 1000000 / baud : 0;
    }
    // The byte that ends a line in the tape code: LF, or in EIA the end of block (0x80).
    unsigned char lineEndByte() const { return tapeCode == 2 ? 0x80 : 0x0A; }

    // "ASCII 9600 8N1 Xon/Xoff", as marks and logs show it.
    QString describe() const;

    // As a TransferStarted event carries it. decode() gives nothing for bytes that encode() did
    // not make, or that carry a frame no line has (data bits outside 5 to 8, stop bits outside 1
    // and 2, a baud rate below 0 or above 10^8).
    QByteArray encode() const;
    static std::optional<WireSetup> decode(const QByteArray& bytes);

    bool operator==(const WireSetup&) const = default;
};
