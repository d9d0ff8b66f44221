#include "check/LineDiagnosis.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Bytes of a program's text: printable ASCII, CR, LF, TAB.
bool IsText(unsigned char byte) {
    return (byte >= 0x20 && byte < 0x7F) || byte == '\r' || byte == '\n' || byte == '\t';
}

int NearestRate(double baud) {
    static constexpr std::array<int, 10> kRates{300,  600,   1200,  2400,  4800,
                                                9600, 19200, 38400, 57600, 115200};
    int best = kRates.front();
    for (int rate : kRates) {
        if (std::abs(std::log(rate / baud)) < std::abs(std::log(best / baud)))
            best = rate;
    }
    return best;
}

} // namespace

// Line ends and the handshake's signals aside: a host may end lines with LF or CR LF and send
// its own signals.
QByteArray LineDiagnosis::comparable(const QByteArray& bytes, bool isoCode) {
    QByteArray out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (isoCode)
            byte &= 0x7F;
        if (byte == '\r' || (byte >= 0x11 && byte <= 0x14))
            continue;
        out.append(static_cast<char>(byte));
    }
    return out;
}

LineDiagnosis LineDiagnosis::judge(const QByteArray& receivedBytes, const QByteArray& expectedBytes,
                                   int controlBaud, bool isoCode) {
    const QByteArray received = comparable(receivedBytes, isoCode);
    const QByteArray expected = comparable(expectedBytes, isoCode);
    LineDiagnosis d;
    d.received = received.size();
    d.expected = expected.size();
    if (received.isEmpty())
        return d;
    const qsizetype common = std::min(received.size(), expected.size());
    if (received.startsWith(expected.left(common)) && received.size() >= expected.size()) {
        d.kind = Kind::Clean;
        return d;
    }
    // The same count of characters, each one the program's with or without the 8th bit.
    if (received.size() <= expected.size()) {
        qint64 eighth = 0;
        bool same = true;
        for (qsizetype i = 0; i < received.size() && same; ++i) {
            const auto got = static_cast<unsigned char>(received.at(i));
            const auto want = static_cast<unsigned char>(expected.at(i));
            if (got == want)
                continue;
            if ((got & 0x7F) == want && (got & 0x80))
                ++eighth;
            else
                same = false;
        }
        if (same && eighth > 0) {
            d.kind = Kind::EighthBit;
            d.bad = eighth;
            return d;
        }
    }
    qint64 bad = 0;
    for (char c : received) {
        if (!IsText(static_cast<unsigned char>(c)))
            ++bad;
    }
    d.bad = bad;
    // A program is text: a tenth of what came not text is a line at another rate.
    if (bad * 10 >= received.size()) {
        d.kind = Kind::Garbled;
        // A slower host's characters each come as about two or more; a faster one's merge.
        if (!expected.isEmpty() && received.size() >= 16) {
            const double ratio = double(received.size()) / double(expected.size());
            d.guessedBaud = NearestRate(controlBaud / std::max(ratio, 0.01));
            if (d.guessedBaud == controlBaud)
                d.guessedBaud = 0;
        }
        return d;
    }
    d.kind = Kind::Different;
    return d;
}

int LineDiagnosis::badPercent() const {
    return received > 0 ? static_cast<int>(std::lround(100.0 * double(bad) / double(received))) : 0;
}

QString LineDiagnosis::figure() const {
    switch (kind) {
    case Kind::Dead:
        return QStringLiteral("nothing came");
    case Kind::Clean:
        return QStringLiteral("%1 bytes clean").arg(received);
    case Kind::EighthBit:
        return QStringLiteral("8th bit set on %1 %").arg(badPercent());
    case Kind::Garbled:
        return QStringLiteral("%1 % garbled, %2 bytes for %3")
            .arg(badPercent())
            .arg(received)
            .arg(expected);
    case Kind::Different:
        return QStringLiteral("%1 bytes, text differs").arg(received);
    }
    return {};
}

QString LineDiagnosis::why(int controlBaud, const QString& controlFrame) const {
    switch (kind) {
    case Kind::Dead:
        return QStringLiteral("no answer at all: check the cable (null-modem?), the port and that "
                              "the host is waiting for DC1");
    case Kind::Clean:
        return QStringLiteral("the host's characters arrive whole at %1 %2")
            .arg(controlBaud)
            .arg(controlFrame);
    case Kind::EighthBit:
        return QStringLiteral("the 8th bit is set on %1 % of the characters: the host sends 7 data "
                              "bits with parity, the control reads %2 (set both to the same "
                              "frame)")
            .arg(badPercent())
            .arg(controlFrame);
    case Kind::Garbled: {
        QString rate = QStringLiteral("the host is set to another rate than the control's %1 baud")
                           .arg(controlBaud);
        if (guessedBaud > 0)
            rate += QStringLiteral(" (it looks like %1)").arg(guessedBaud);
        return QStringLiteral("%1 % of the characters are garbled (framing errors: NULs and bytes "
                              "that are no program text), %2 arrived for %3 sent: %4")
            .arg(badPercent())
            .arg(received)
            .arg(expected)
            .arg(rate);
    }
    case Kind::Different:
        return QStringLiteral("text came, but not the program: is the host sending another file "
                              "(give the same with --program)?");
    }
    return {};
}
