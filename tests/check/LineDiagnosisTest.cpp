// What came in answer to READ, judged: nothing, the program, the program with the 8th bit set
// (a parity bit read as data) or garbled characters (another rate), with the rate guessed from
// how many characters came for those sent.

#include "check/LineDiagnosis.h"

#include <QList>
#include <gtest/gtest.h>

namespace {

const QByteArray kProgram =
    QByteArray("%\nO4711 (CHECK)\nN10 G01 X1.5 Y-2. F600\nN20 M30\n%\n").repeated(20);

QByteArray WithParityBit(const QByteArray& text) {
    QByteArray out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool odd = __builtin_popcount(byte) % 2 != 0;
        out.append(static_cast<char>(odd ? byte | 0x80 : byte));
    }
    return out;
}

TEST(LineDiagnosis, TellsEachKindOfAnswerByWhatArrived) {
    struct Case {
        const char* name;
        QByteArray received;
        LineDiagnosis::Kind kind;
        const char* inWhy;
    };
    QByteArray crlf = kProgram;
    crlf.replace("\n", "\r\n");
    QByteArray garbled;
    for (int i = 0; i < kProgram.size() * 2; ++i)
        garbled.append(static_cast<char>(i % 3 == 0 ? 0x00 : (i * 37) % 256));
    const QList<Case> cases = {
        {"nothing", QByteArray(), LineDiagnosis::Kind::Dead, "no answer at all"},
        {"the program with CR LF and DC4", crlf + '\x14', LineDiagnosis::Kind::Clean, "whole"},
        {"a parity bit as data", WithParityBit(kProgram), LineDiagnosis::Kind::EighthBit,
         "7 data bits with parity"},
        {"twice as many, garbled", garbled, LineDiagnosis::Kind::Garbled, "(it looks like 4800)"},
        {"another file", QByteArray("N10 G00 X0\n").repeated(30), LineDiagnosis::Kind::Different,
         "another file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LineDiagnosis d = LineDiagnosis::judge(c.received, kProgram, 9600, false);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_TRUE(d.why(9600, QStringLiteral("8N1")).contains(QLatin1String(c.inWhy)))
            << qPrintable(d.why(9600, QStringLiteral("8N1")));
        EXPECT_EQ(d.passed(), c.kind == LineDiagnosis::Kind::Clean);
    }
}

TEST(LineDiagnosis, TheIsoCodesParityBitIsNoMismatch) {
    EXPECT_EQ(LineDiagnosis::judge(WithParityBit(kProgram), kProgram, 9600, true).kind,
              LineDiagnosis::Kind::Clean);
}

} // namespace
