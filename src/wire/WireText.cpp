#include "wire/WireText.h"

#include "tape/TapeCodes.h"
#include "wire/WireSetup.h"

#include <algorithm>
#include <bit>

namespace {

constexpr const char* kControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                           "BS",  "TAB", "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                           "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                           "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

constexpr QChar kUnderline(0x0332);

void AppendHexByte(QString& out, unsigned char byte) {
    constexpr char digits[] = "0123456789ABCDEF";
    out += QLatin1Char(digits[byte >> 4]);
    out += QLatin1Char(digits[byte & 0xF]);
}

void AppendTagged(QString& out, const char* prefix, unsigned char byte) {
    out += QLatin1Char('<');
    out += QLatin1String(prefix);
    AppendHexByte(out, byte);
    out += QLatin1Char('>');
}

// A character of the ASCII table (and Latin-1 beyond it).
void AppendCharacter(QString& out, unsigned char c) {
    if (c < 0x20) {
        out += QLatin1Char('<');
        out += QLatin1String(kControlNames[c]);
        out += QLatin1Char('>');
    } else if (c == 0x7F) {
        out += QStringLiteral("<DEL>");
    } else if (c >= 0x80 && c < 0xA0) {
        AppendTagged(out, "x", c);
    } else {
        out += QChar(c);
    }
}

// A text carried by an event (a device path, the system's message, an alarm) as one line: each
// control character by its name, as the bytes show it (a path may hold a line break).
QString Printable(const QString& text) {
    const bool plain = std::none_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0);
    });
    if (plain)
        return text;
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (c.unicode() < 0xA0)
            AppendCharacter(out, static_cast<unsigned char>(c.unicode()));
        else
            out += c;
    }
    return out;
}

bool OddParity(unsigned char byte) {
    return std::popcount(byte) % 2 == 1;
}

QString Ms(qint64 us) {
    const QString sign = us < 0 ? QStringLiteral("-") : QStringLiteral("+");
    const qint64 magnitude = us < 0 ? -us : us;
    return sign + QString::number(magnitude / 1000) + QLatin1Char('.') +
           QStringLiteral("%1").arg(magnitude % 1000, 3, 10, QLatin1Char('0'));
}

QString OnOff(bool on) {
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// Calls f(byte, event) for every byte of a row, in order; false when an event is gone.
template <class F> bool ForEachByte(const WireRing& ring, const WireRow& row, F f) {
    for (qint64 seq = row.startSeq; seq <= row.endSeq; ++seq) {
        const std::optional<WireEvent> e = ring.event(seq);
        if (!e)
            return false;
        const qint32 from = seq == row.startSeq ? row.startOffset : 0;
        const qint32 to = seq == row.endSeq ? row.endOffset : e->size;
        for (qint32 i = from; i < to && i < e->size; ++i)
            f(static_cast<unsigned char>(e->data[i]), *e);
    }
    return true;
}

} // namespace

namespace WireText {

void appendByte(QString& out, unsigned char byte, int tapeCode, bool signal, bool received,
                bool punching) {
    if (signal) {
        AppendCharacter(out, byte);
        return;
    }
    if (tapeCode == TapeIso) {
        if (OddParity(byte)) {
            AppendTagged(out, "!", byte);
            return;
        }
        QString text;
        AppendCharacter(text, byte & 0x7F);
        if (byte & 0x80) {
            for (const QChar c : text) {
                out += c;
                out += kUnderline;
            }
        } else {
            out += text;
        }
        return;
    }
    if (tapeCode == TapeEia) {
        if (received && punching && (byte == 0x11 || byte == 0x13)) {
            AppendCharacter(out, byte);
            return;
        }
        if (byte == 0) {
            out += QStringLiteral("<NUL>");
            return;
        }
        if (!OddParity(byte)) {
            AppendTagged(out, "!", byte);
            return;
        }
        const std::optional<unsigned char> c = DecodeTapeByte(byte, TapeEia);
        if (c)
            AppendCharacter(out, *c);
        else
            AppendTagged(out, "x", byte);
        return;
    }
    AppendCharacter(out, byte);
}

QString rowTime(const WireRow& row) {
    return Ms(row.timeUs - row.baseUs);
}

QString rowDirection(const WireRow& row) {
    switch (row.kind) {
    case WireRow::Kind::Received:
        return QStringLiteral("from host");
    case WireRow::Kind::Sent:
        return QStringLiteral("to host");
    case WireRow::Kind::Line:
        return QStringLiteral("line");
    case WireRow::Kind::Note:
        return QStringLiteral("note");
    case WireRow::Kind::Alarm:
        return QStringLiteral("alarm");
    }
    return QString();
}

bool rowHeld(const WireRing& ring, const WireRow& row) {
    return row.startSeq >= ring.firstSeq() && row.endSeq < ring.endSeq();
}

QString rowText(const WireRing& ring, const WireRow& row) {
    if (!rowHeld(ring, row))
        return QString();
    if (!row.isData()) {
        const std::optional<WireEvent> e = ring.event(row.startSeq);
        return e ? eventText(*e) : QString();
    }
    QString text;
    const bool received = row.kind == WireRow::Kind::Received;
    ForEachByte(ring, row, [&](unsigned char byte, const WireEvent& e) {
        appendByte(text, byte, row.tapeCode, e.has(WireFlag::Signal), received, row.punching);
    });
    return text;
}

QString rowHex(const WireRing& ring, const WireRow& row) {
    if (!row.isData() || !rowHeld(ring, row))
        return QString();
    QString hex;
    ForEachByte(ring, row, [&](unsigned char byte, const WireEvent&) {
        if (!hex.isEmpty())
            hex += QLatin1Char(' ');
        AppendHexByte(hex, byte);
    });
    return hex;
}

QString eventText(const WireEvent& e) {
    const QString payload = Printable(QString::fromUtf8(e.data, e.size));
    switch (e.kind) {
    case WireEventKind::Received:
    case WireEventKind::Sent: {
        QString text;
        for (qint32 i = 0; i < e.size; ++i)
            appendByte(text, static_cast<unsigned char>(e.data[i]), TapeAscii,
                       e.has(WireFlag::Signal), e.kind == WireEventKind::Received, false);
        return text;
    }
    case WireEventKind::Rts:
    case WireEventKind::Dtr: {
        QString text =
            (e.kind == WireEventKind::Rts ? QStringLiteral("RTS ") : QStringLiteral("DTR ")) +
            OnOff(e.has(WireFlag::On));
        if (e.has(WireFlag::Refused))
            text += QStringLiteral(" (refused: the device has no such line)");
        return text;
    }
    case WireEventKind::ModemInputs:
        return QStringLiteral("CTS %1, DSR %2, DCD %3, RI %4")
            .arg(OnOff((e.aux & WireModemBit::Cts) != 0), OnOff((e.aux & WireModemBit::Dsr) != 0),
                 OnOff((e.aux & WireModemBit::Dcd) != 0), OnOff((e.aux & WireModemBit::Ri) != 0));
    case WireEventKind::NoModemLines:
        return QStringLiteral("the device has no modem lines: CTS, DSR, DCD and RI unknown");
    case WireEventKind::Opened:
        return QStringLiteral("port opened: ") + payload;
    case WireEventKind::Closed:
        return QStringLiteral("port closed");
    case WireEventKind::Lost:
        return QStringLiteral("port lost: ") + payload;
    case WireEventKind::Purged:
        return QStringLiteral("pending input and output discarded (%1 bytes of input)").arg(e.aux);
    case WireEventKind::TransferStarted: {
        const std::optional<WireSetup> setup = WireSetup::decode(QByteArray(e.data, e.size));
        if (!setup)
            return QStringLiteral("transfer started");
        return QStringLiteral("%1 started (%2)").arg(setup->transferName(), setup->describe());
    }
    case WireEventKind::TransferEnded:
        return QStringLiteral("transfer ended: ") + payload;
    case WireEventKind::Alarm:
    case WireEventKind::Peer:
        return payload;
    }
    return QString();
}

QString eventName(const WireEvent& e) {
    switch (e.kind) {
    case WireEventKind::Received:
        return QStringLiteral("received");
    case WireEventKind::Sent:
        return e.has(WireFlag::Signal) ? QStringLiteral("signal") : QStringLiteral("sent");
    case WireEventKind::Rts:
        return QStringLiteral("rts");
    case WireEventKind::Dtr:
        return QStringLiteral("dtr");
    case WireEventKind::ModemInputs:
        return QStringLiteral("modem");
    case WireEventKind::NoModemLines:
        return QStringLiteral("no-modem-lines");
    case WireEventKind::Opened:
        return QStringLiteral("opened");
    case WireEventKind::Closed:
        return QStringLiteral("closed");
    case WireEventKind::Lost:
        return QStringLiteral("lost");
    case WireEventKind::Purged:
        return QStringLiteral("purged");
    case WireEventKind::TransferStarted:
        return QStringLiteral("transfer-start");
    case WireEventKind::TransferEnded:
        return QStringLiteral("transfer-end");
    case WireEventKind::Alarm:
        return QStringLiteral("alarm");
    case WireEventKind::Peer:
        return QStringLiteral("host");
    }
    return QStringLiteral("unknown");
}

} // namespace WireText
