#include "tape/TapeCodes.h"

#include <QSet>
#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

using Byte = unsigned char;

// The EIA table as character -> code, written out independently of the program's two tables.
const std::map<Byte, Byte>& EiaReference() {
    static const std::map<Byte, Byte> table{
        {' ', 0x10},  {'0', 0x20},  {'1', 0x01},  {'2', 0x02},  {'3', 0x13},  {'4', 0x04},
        {'5', 0x15},  {'6', 0x16},  {'7', 0x07},  {'8', 0x08},  {'9', 0x19},  {'A', 0x61},
        {'B', 0x62},  {'C', 0x73},  {'D', 0x64},  {'E', 0x75},  {'F', 0x76},  {'G', 0x67},
        {'H', 0x68},  {'I', 0x79},  {'J', 0x51},  {'K', 0x52},  {'L', 0x43},  {'M', 0x54},
        {'N', 0x45},  {'O', 0x46},  {'P', 0x57},  {'Q', 0x58},  {'R', 0x49},  {'S', 0x32},
        {'T', 0x23},  {'U', 0x34},  {'V', 0x25},  {'W', 0x26},  {'X', 0x37},  {'Y', 0x38},
        {'Z', 0x29},  {':', 0x1A},  {'%', 0x0B},  {'#', 0x1C},  {'*', 0x0D},  {'&', 0x0E},
        {'@', 0x1F},  {'/', 0x31},  {0x08, 0x2A}, {',', 0x3B},  {'[', 0x2C},  {']', 0x5E},
        {0x09, 0x3E}, {0x14, 0x2F}, {'-', 0x40},  {'~', 0x4A},  {'$', 0x5B},  {0x12, 0x4C},
        {'"', 0x5D},  {';', 0x4F},  {'+', 0x70},  {'(', 0x7A},  {'.', 0x6B},  {')', 0x7C},
        {'?', 0x6D},  {'!', 0x6E},  {0x7F, 0x7F}, {0x0A, 0x80}, {'\'', 0x3D},
    };
    return table;
}

std::optional<Byte> EiaCharOf(Byte code) {
    for (const auto& [character, eia] : EiaReference()) {
        if (eia == code)
            return character;
    }
    return std::nullopt;
}

int OneBits(int value) {
    int count = 0;
    for (; value; value >>= 1)
        count += value & 1;
    return count;
}

QByteArray AllBytes() {
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(static_cast<char>(b));
    return bytes;
}

Byte At(const QByteArray& bytes, int i) {
    return static_cast<Byte>(bytes.at(i));
}

TEST(TapeCodes, ReferenceTableHasSixtyFiveDistinctOddParityCodes) {
    QSet<Byte> codes;
    for (const auto& [character, code] : EiaReference()) {
        codes.insert(code);
        EXPECT_EQ(OneBits(code) % 2, 1) << int(code);
    }
    EXPECT_EQ(EiaReference().size(), 65u);
    EXPECT_EQ(codes.size(), 65);
}

TEST(TapeCodes, EveryByteInEveryCode) {
    const QByteArray all = AllBytes();
    for (int format : {int(TapeAscii), int(TapeIso), int(TapeEia), 3, 7, -1}) {
        const QByteArray encoded = EncodeTapeText(all, format);
        ASSERT_EQ(encoded.size(), 256) << format;
        for (int b = 0; b < 256; ++b) {
            const Byte value = static_cast<Byte>(b);
            Byte expectedOut = value;
            std::optional<Byte> expectedIn = value;
            if (format == TapeIso) {
                if (b < 128 && OneBits(b) % 2 == 1)
                    expectedOut = static_cast<Byte>(b + 128);
                if (b > 128)
                    expectedIn = static_cast<Byte>(b - 128);
            } else if (format == TapeEia) {
                const auto found = EiaReference().find(value);
                expectedOut = found != EiaReference().end() ? found->second : Byte(0x10);
                expectedIn = EiaCharOf(value);
            }
            if (b == 0x0D)
                expectedIn = std::nullopt;
            EXPECT_EQ(At(encoded, b), expectedOut) << "format " << format << " byte " << b;
            EXPECT_EQ(DecodeTapeByte(value, format), expectedIn)
                << "format " << format << " byte " << b;
        }
    }
    EXPECT_EQ(all, AllBytes()); // the text itself is left alone
}

TEST(TapeCodes, IsoSevenBitBytesLeaveWithEvenParityAndComeBack) {
    const QByteArray encoded = EncodeTapeText(AllBytes().left(128), TapeIso);
    for (int b = 0; b < 128; ++b) {
        EXPECT_EQ(OneBits(At(encoded, b)) % 2, 0) << b;
        if (b != 0x0D) {
            EXPECT_EQ(DecodeTapeByte(At(encoded, b), TapeIso), Byte(b)) << b;
        }
    }
}

TEST(TapeCodes, EiaRoundTripOfEveryTableCharacter) {
    for (const auto& [character, code] : EiaReference()) {
        const QByteArray encoded = EncodeTapeText(QByteArray(1, char(character)), TapeEia);
        ASSERT_EQ(encoded.size(), 1);
        EXPECT_EQ(At(encoded, 0), code) << int(character);
        if (code != 0x0D) { // the code of "*" is CR, dropped before any lookup
            EXPECT_EQ(DecodeTapeByte(code, TapeEia), character) << int(character);
        }
    }
}

TEST(TapeCodes, EdgeCases) {
    struct EncodeCase {
        QByteArray text;
        int format;
        QByteArray tape;
    };
    const EncodeCase encodeCases[] = {
        {"%0\n\r\x7F\x80\xFF", TapeIso, "\xA5\x30\x0A\x8D\xFF\x80\xFF"},
        {"a\r", TapeEia, "\x10\x10"},
        {"N10\r\n", TapeEia, "\x45\x01\x20\x10\x80"},
        {"", TapeEia, ""},
        {"\x13\x14", TapeAscii, "\x13\x14"},
    };
    for (const EncodeCase& c : encodeCases)
        EXPECT_EQ(EncodeTapeText(c.text, c.format), c.tape) << c.text.toHex().constData();

    struct DecodeCase {
        Byte tape;
        int format;
        std::optional<Byte> value;
    };
    const DecodeCase decodeCases[] = {
        {0xA5, TapeIso, '%'},  {0x25, TapeIso, '%'},  {0x80, TapeIso, 0x80}, {0x8D, TapeIso, 0x0D},
        {0x0D, TapeIso, {}},   {0x00, TapeEia, {}},   {0x0D, TapeEia, {}},   {0x80, TapeEia, 0x0A},
        {0x2F, TapeEia, 0x14}, {0x4C, TapeEia, 0x12}, {0x0D, TapeAscii, {}}, {0x0D, 9, {}},
    };
    for (const DecodeCase& c : decodeCases)
        EXPECT_EQ(DecodeTapeByte(c.tape, c.format), c.value) << int(c.tape) << " " << c.format;
}

TEST(TapeCodes, EiaLineComesBackWithOneTrailingSpace) {
    const QByteArray tape = EncodeTapeText("G01 X1.5\r\n", TapeEia);
    QByteArray received;
    for (char byte : tape) {
        if (const std::optional<Byte> value = DecodeTapeByte(static_cast<Byte>(byte), TapeEia))
            received.append(static_cast<char>(*value));
    }
    EXPECT_EQ(received, "G01 X1.5 \n");
}

} // namespace
