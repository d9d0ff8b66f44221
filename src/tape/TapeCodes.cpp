#include "tape/TapeCodes.h"

#include <array>
#include <bit>
#include <cstddef>

namespace {

constexpr std::size_t kEiaTableSize = 65;
constexpr unsigned char kEiaSpaceCode = 0x10;
constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kIsoParityBit = 0x80;

// Each character that has an EIA code, and at the same position its code. No byte occurs twice
// in either table.
// clang-format off
constexpr char EiaCharTable[] =
    " 0123456789"
    "ABCDEFGHIJKLM"
    "NOPQRSTUVWXYZ"
    ":%#*&@/\x08,[]\x09\x14"     // : % # * & @ / BS , [ ] TAB DC4
    "-~$\x12\";+(.)?!\x7F"        // - ~ $ DC2 " ; + ( . ) ? ! DEL
    "\x0A'";                     // LF '
constexpr char EiaCodeTable[] =
    "\x10\x20\x01\x02\x13\x04\x15\x16\x07\x08\x19"
    "\x61\x62\x73\x64\x75\x76\x67\x68\x79\x51\x52\x43\x54"
    "\x45\x46\x57\x58\x49\x32\x23\x34\x25\x26\x37\x38\x29"
    "\x1A\x0B\x1C\x0D\x0E\x1F\x31\x2A\x3B\x2C\x5E\x3E\x2F"
    "\x40\x4A\x5B\x4C\x5D\x4F\x70\x7A\x6B\x7C\x6D\x6E\x7F"
    "\x80\x3D";
// clang-format on
static_assert(sizeof(EiaCharTable) == kEiaTableSize + 1 &&
              sizeof(EiaCodeTable) == kEiaTableSize + 1);

// For every byte, its position in a table plus one, or 0 when the table lacks it.
using PositionIndex = std::array<unsigned char, 256>;

constexpr PositionIndex IndexOf(const char (&table)[kEiaTableSize + 1]) {
    PositionIndex index{};
    for (std::size_t p = kEiaTableSize; p-- > 0;) // the first match wins
        index[static_cast<unsigned char>(table[p])] = static_cast<unsigned char>(p + 1);
    return index;
}

constexpr PositionIndex kEiaCharPosition = IndexOf(EiaCharTable);
constexpr PositionIndex kEiaCodePosition = IndexOf(EiaCodeTable);

// IsoOddParitySet: the 7-bit codes with an odd number of 1 bits.
constexpr bool InIsoOddParitySet(unsigned char value) {
    return value < 0x80 && std::popcount(value) % 2 == 1;
}

unsigned char EncodeIso(unsigned char value) {
    return InIsoOddParitySet(value) ? static_cast<unsigned char>(value + kIsoParityBit) : value;
}

unsigned char EncodeEia(unsigned char value) {
    const unsigned char position = kEiaCharPosition[value];
    return position ? static_cast<unsigned char>(EiaCodeTable[position - 1]) : kEiaSpaceCode;
}

} // namespace

QByteArray EncodeTapeText(const QByteArray& Text, int Format) {
    if (Format != TapeIso && Format != TapeEia)
        return Text;
    QByteArray result(Text.size(), Qt::Uninitialized);
    const auto* in = reinterpret_cast<const unsigned char*>(Text.constData());
    auto* out = reinterpret_cast<unsigned char*>(result.data());
    for (qsizetype i = 0; i < Text.size(); ++i)
        out[i] = Format == TapeIso ? EncodeIso(in[i]) : EncodeEia(in[i]);
    return result;
}

std::optional<unsigned char> DecodeTapeByte(unsigned char Value, int Format) {
    if (Value == kCarriageReturn)
        return std::nullopt;
    if (Format == TapeEia) {
        const unsigned char position = kEiaCodePosition[Value];
        if (!position)
            return std::nullopt;
        return static_cast<unsigned char>(EiaCharTable[position - 1]);
    }
    if (Format == TapeIso && Value > 0x80)
        return static_cast<unsigned char>(Value - kIsoParityBit);
    return Value;
}
