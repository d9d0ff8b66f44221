// Fuzzes the tape codes (EncodeTapeText, DecodeTapeByte) with any text in any format value.
// Checks:
//  - the punch's bytes are as many as the text's;
//  - ASCII (and any format value other than ISO and EIA) leaves the bytes as they are, and the
//    receiver takes each back but CR, which it drops;
//  - ISO: every 7-bit character goes out with even parity and comes back as it was (CR
//    included: only a CR without its parity bit is dropped); an 8-bit byte, which ISO cannot
//    carry, goes out as it is;
//  - EIA: every code on the tape has odd parity; each character the EIA table has comes back as
//    it was, any other becomes the space code and comes back as a blank; but '*', whose code is
//    the byte of CR, is dropped as CR is in every code;
//  - whatever byte arrives, the receiver gives nothing or a character: in EIA one of the
//    table's, never CR.

#include "tape/TapeCodes.h"

#include <bit>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool EvenParity(unsigned char byte) {
    return std::popcount(byte) % 2 == 0;
}

// The characters with an EIA code: the table of TapeCodes.cpp, written out again.
bool HasEiaCode(unsigned char c) {
    static const QByteArray table = QByteArray(" 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ:%#*&@/\x08,[]"
                                               "\x09\x14-~$\x12\";+(.)?!\x7F\x0A'");
    return table.contains(char(c));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const int format = int(static_cast<signed char>(data[0]));
    const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QByteArray tape = EncodeTapeText(text, format);
    Check(tape.size() == text.size(), "as many bytes on the tape as in the text");
    const bool iso = format == TapeIso;
    const bool eia = format == TapeEia;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto code = static_cast<unsigned char>(tape[i]);
        const std::optional<unsigned char> back = DecodeTapeByte(code, format);
        if (iso) {
            if (c < 0x80) {
                Check(EvenParity(code), "ISO sends 7-bit characters with even parity");
                Check(back == c, "ISO gives back every 7-bit character");
            } else {
                Check(code == c, "ISO sends an 8-bit byte as it is");
            }
        } else if (eia) {
            Check(!EvenParity(code), "EIA codes have odd parity");
            if (code == 0x0D)
                Check(c == '*' && !back, "only '*' has CR's byte in EIA, and it is dropped");
            else
                Check(back == (HasEiaCode(c) ? c : ' '),
                      "EIA gives back its characters, blanks else");
        } else {
            Check(code == c, "ASCII leaves bytes as they are");
            Check(c == 0x0D ? !back : back == c, "ASCII gives back every byte but CR");
        }
    }
    for (int byte = 0; byte < 256 && size == 1; ++byte) {
        const std::optional<unsigned char> any =
            DecodeTapeByte(static_cast<unsigned char>(byte), format);
        if (eia && any)
            Check(HasEiaCode(*any) && *any != 0x0D, "EIA decodes to a character of its table");
    }
    return 0;
}
