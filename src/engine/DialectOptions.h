#pragma once

#include <QString>
#include <optional>

// The settings of kavro.ini that only a control family reads (docs/controls.md names the rule
// behind each). The panel reads none of them.
struct DialectOptions {
    // fanuc
    bool tvCheck = false;      // "TvCheck": alarm 002 for a block of odd length
    bool eobLfCrCr = false;    // "EobOutput=LFCRCR": PUNCH ends blocks LF CR CR instead of LF
    bool remoteBuffer = false; // "RemoteBuffer": SYN (RESET) or NAK (alarm) after DC3/DC4

    // heidenhain
    bool blockwise = false;     // "Protocol=blockwise" (else standard)
    int blockRetries = 3;       // "BlockRetries": NAKs in a row that end the transfer
    int ackTimeoutMs = 10000;   // "AckTimeout" (seconds in the file): no ACK/NAK/block this long
    bool bccNotControl = false; // "BccNotControl": a blank before ETB keeps the BCC >= 20h
    bool dc1AfterBlock = true;  // "DC1AfterBlock": DC1 after each block Kavro sends
    bool eotAfterEtx = true;    // "EotAfterEtx": EOT answers the host's ETX

    // heidenhain, sinumerik: the name PUNCH sends and READ asks for (empty: the loaded file's)
    QString programName;

    // sinumerik
    unsigned v24Controls = 0x4C; // "V24Controls": 8 digits, bit 7 first (01001100)
    std::optional<unsigned char> endOfTransfer = 0x1A; // "EndOfTransfer" (hex); none: no end

    bool v24Bit(int bit) const { return (v24Controls >> bit) & 1u; }

    bool operator==(const DialectOptions&) const = default;
};
