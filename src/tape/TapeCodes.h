#pragma once

#include <QByteArray>
#include <optional>

// Tape code values, as FormatType holds them. Any other value is handled as ASCII.
enum TapeCode : int { TapeAscii = 0, TapeIso = 1, TapeEia = 2 };

// Encodes a whole text for the punch: ISO sets bit 7 on 7-bit bytes of odd parity, EIA maps each
// byte through the EIA table (unknown bytes become 0x10, the space), ASCII leaves bytes as they are.
QByteArray EncodeTapeText(const QByteArray& Text, int Format);

// Decodes one received byte; nothing means the receiver drops it. CR is dropped in every code.
std::optional<unsigned char> DecodeTapeByte(unsigned char Value, int Format);
