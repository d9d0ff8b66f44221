#include "DncProgram.h"

#include "tape/TapeCodes.h"

#include <cstdio>

namespace {

constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;

bool isSignal(unsigned char c) {
    switch (c) {
    case 0x00:
    case 0x03:
    case 0x04:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x1B:
        return true;
    default:
        return false;
    }
}

QByteArray withLineEnd(QByteArray line, DncLineEnd lineEnd) {
    switch (lineEnd) {
    case DncLineEnd::CrLf:
        while (line.endsWith('\r'))
            line.chop(1);
        return line + "\r\n";
    case DncLineEnd::Lf:
        while (line.endsWith('\r'))
            line.chop(1);
        return line + "\n";
    case DncLineEnd::Keep:
        break;
    }
    return line + "\n";
}

} // namespace

std::vector<QByteArray> PrepareProgram(const QByteArray& file, DncLineEnd lineEnd, int code) {
    std::vector<QByteArray> lines;
    qsizetype start = 0;
    while (start < file.size()) {
        const qsizetype lf = file.indexOf('\n', start);
        if (lf < 0) {
            lines.push_back(EncodeTapeText(file.mid(start), code));
            break;
        }
        lines.push_back(EncodeTapeText(withLineEnd(file.mid(start, lf - start), lineEnd), code));
        start = lf + 1;
    }
    return lines;
}

QByteArray DecodeReceived(const QByteArray& bytes, int code) {
    QByteArray text;
    text.reserve(bytes.size());
    for (const char raw : bytes) {
        const auto decoded = DecodeTapeByte(static_cast<unsigned char>(raw), code);
        if (!decoded || *decoded == kCr || isSignal(*decoded))
            continue;
        text.append(static_cast<char>(*decoded));
    }
    return text;
}

bool IsTracedControlByte(unsigned char byte, int code) {
    if (code == TapeEia && byte != kCr && DecodeTapeByte(byte, TapeEia))
        return false; // an EIA code: text, not a signal
    if (byte == kLf || byte == kCr || byte == '\t')
        return false;
    return byte < 0x20 || byte == 0x7F;
}

std::string ControlByteName(unsigned char byte) {
    static const char* const kNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                           "BS",  "TAB", "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                           "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                           "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    if (byte < 32)
        return kNames[byte];
    if (byte == 0x7F)
        return "DEL";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", byte);
    return hex;
}

QByteArray WithOddBlock(const QByteArray& file, int afterLine) {
    qsizetype end = -1;
    for (int line = 0; line <= afterLine; ++line) {
        end = file.indexOf('\n', end + 1);
        if (end < 0)
            return file;
    }
    QByteArray result = file;
    result.insert(end + 1, "G4\n");
    return result;
}
