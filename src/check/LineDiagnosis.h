#pragma once

#include <QByteArray>
#include <QString>

// What the bytes that came in answer to READ say about the line's settings, told apart by what
// arrived: nothing (a dead line), the program as it should be, the program with the 8th bit set on
// some characters (a parity bit read as data: the host sends 7 data bits and parity, the control
// reads 8), or garbled characters and NULs (the rates differ: framing errors). Kavro reads with
// parity checking off, so a host at 8 data bits without parity against a control at 7 bits and
// parity shows no error at all when its text is 7-bit: that mismatch is not seen here.
struct LineDiagnosis {
    enum class Kind { Dead, Clean, EighthBit, Garbled, Different };

    Kind kind = Kind::Dead;
    qint64 received = 0; // bytes that came
    qint64 expected = 0; // bytes of the program as the host sends it
    qint64 bad = 0;      // bytes that are not what the program has there (EighthBit, Garbled)
    int guessedBaud = 0; // Garbled: the rate the host seems to send at (0: none to guess)

    // received: what came; expected: the program's lines, each ended by LF; controlBaud: the
    // control's rate. CR and DC1 to DC4 are left out of both; in ISO the 8th bit is the tape
    // code's parity and is left out too.
    static LineDiagnosis judge(const QByteArray& received, const QByteArray& expected,
                               int controlBaud, bool isoCode);
    static QByteArray comparable(const QByteArray& bytes, bool isoCode);

    int badPercent() const;
    // The figure and the reason in plain words, with the control's settings named.
    QString figure() const;
    QString why(int controlBaud, const QString& controlFrame) const;
    bool passed() const { return kind == Kind::Clean; }
};
