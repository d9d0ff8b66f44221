// Fuzzes the wire log writer (WireLogWriter, with WireText and WireRowBuilder beneath it) with any
// recorded events: kinds, flags, payloads of any bytes (a TransferStarted carrying a setup that
// encode() made, or any bytes), times that go forward, into a ring of a size the input picks,
// written event by event as kavro-cli's --trace writes them, as the text log and as CSV. Checks:
//  - both logs are valid UTF-8 without a raw control character: one line per row (text) or per
//    event (CSV), whatever a payload holds (a line break in a device path, a NUL, bytes that are
//    no UTF-8);
//  - every line of the text log after its header is "<time>  <direction>  <text>";
//  - the CSV, read by a reader of its own here (RFC 4180: quoted fields, "" for a quote), has the
//    header's eight columns in every row and one row per event, in order: its number, the
//    event's name, the payload's size; the hex column gives back the payload of every received,
//    sent and signal event byte for byte, and the text column the text of every opened, lost,
//    transfer-end and alarm event whose payload is UTF-8 without control characters.

#include "wire/WireLogWriter.h"
#include "wire/WireRing.h"
#include "wire/WireSetup.h"
#include "wire/WireText.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool IsControl(QChar c) {
    return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0);
}

// The log as text: valid UTF-8, and no control character but the line ends.
QString CheckedText(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    Check(!decoder.hasError(), "a log is valid UTF-8");
    for (const QChar c : text)
        Check(c == QLatin1Char('\n') || !IsControl(c), "no raw control character in a log");
    Check(text.isEmpty() || text.endsWith(QLatin1Char('\n')), "a log ends with its line end");
    return text;
}

// RFC 4180 records (LF between them); nothing when the text is no CSV.
std::optional<std::vector<QStringList>> ReadCsv(const QString& text) {
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;    // inside quotes
    bool wasQuoted = false; // the field began with a quote
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c != QLatin1Char('"')) {
                field += c;
            } else if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            if (!field.isEmpty() || wasQuoted)
                return std::nullopt; // a quote inside an unquoted field
            quoted = wasQuoted = true;
        } else if (c == QLatin1Char(',') || c == QLatin1Char('\n')) {
            row.append(field);
            field.clear();
            wasQuoted = false;
            if (c == QLatin1Char('\n')) {
                rows.push_back(row);
                row.clear();
            }
        } else {
            if (wasQuoted)
                return std::nullopt; // text after a closing quote
            field += c;
        }
    }
    if (quoted || !field.isEmpty() || !row.isEmpty())
        return std::nullopt; // the last record has no line end
    return rows;
}

struct Recorded {
    qint64 seq = 0;
    WireEventKind kind = WireEventKind::Received;
    quint8 flags = 0;
    QByteArray payload; // as the ring holds it (cut to its largest payload)
};

QString ExpectedName(const Recorded& r) {
    WireEvent e;
    e.kind = r.kind;
    e.flags = r.flags;
    return WireText::eventName(e);
}

// The text a payload event shows, when its payload is plain UTF-8 (nothing else is promised).
std::optional<QString> PlainPayloadText(const Recorded& r) {
    const char* prefix = r.kind == WireEventKind::Opened          ? "port opened: "
                         : r.kind == WireEventKind::Lost          ? "port lost: "
                         : r.kind == WireEventKind::TransferEnded ? "transfer ended: "
                         : r.kind == WireEventKind::Alarm         ? ""
                                                                  : nullptr;
    if (!prefix)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(r.payload);
    if (decoder.hasError() || std::any_of(text.cbegin(), text.cend(), IsControl) ||
        (!text.isEmpty() && text.front() == QChar(0xFEFF)))
        return std::nullopt;
    return QLatin1String(prefix) + text;
}

void CheckCsv(const QByteArray& bytes, const std::vector<Recorded>& events) {
    const std::optional<std::vector<QStringList>> rows = ReadCsv(CheckedText(bytes));
    Check(rows.has_value(), "the CSV reads as CSV");
    Check(rows->size() == events.size() + 1, "one CSV row per event");
    const QStringList& header = rows->front();
    Check(header.size() == 8, "the CSV header has eight columns");
    for (std::size_t i = 0; i < events.size(); ++i) {
        const QStringList& row = (*rows)[i + 1];
        const Recorded& r = events[i];
        Check(row.size() == header.size(), "every CSV row has the header's columns");
        Check(row[0] == QString::number(r.seq), "the row's number is the event's");
        Check(row[3] == ExpectedName(r), "the row names the event");
        const bool bytesEvent = r.kind == WireEventKind::Received || r.kind == WireEventKind::Sent;
        Check(row[4] == QString::number(bytesEvent ? r.payload.size() : 0), "the payload's size");
        if (bytesEvent)
            Check(QByteArray::fromHex(row[5].toLatin1()) == r.payload &&
                      row[5].size() == 2 * r.payload.size(),
                  "the hex column gives back the payload");
        if (const std::optional<QString> text = PlainPayloadText(r))
            Check(row[6] == *text, "the text column gives back a plain payload");
    }
}

void CheckTextLog(const QByteArray& bytes) {
    static const QRegularExpression rowLine(QStringLiteral(
        "^ *[+-][0-9]+\\.[0-9]{3}  (from host|to host  |line     |note     |alarm    )"
        "  "));
    const QStringList lines = CheckedText(bytes).split(QLatin1Char('\n'));
    Check(lines.size() >= 3 && lines[0].startsWith(QStringLiteral("# ")) &&
              lines[1].startsWith(QStringLiteral("# ")),
          "the text log starts with its header");
    for (qsizetype i = 2; i + 1 < lines.size(); ++i)
        Check(rowLine.match(lines[i]).hasMatch(), "a row's line is <time>  <direction>  <text>");
}

WireSetup SaneSetup(FuzzedDataProvider& input) {
    WireSetup setup;
    setup.transfer = WireSetup::Transfer(input.ConsumeIntegralInRange(0, 2));
    setup.tapeCode = input.ConsumeIntegralInRange(-1, 3);
    setup.flow = WireSetup::Flow(input.ConsumeIntegralInRange(0, 2));
    setup.baud = input.ConsumeIntegralInRange(0, 115200);
    setup.dataBits = input.ConsumeIntegralInRange(5, 8);
    setup.parity = "NEO"[input.ConsumeIntegralInRange(0, 2)];
    setup.stopBits = input.ConsumeIntegralInRange(1, 2);
    setup.overrunLimit = input.ConsumeIntegral<int>();
    return setup;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    FuzzedDataProvider input(data, size);
    WireRing ring(input.ConsumeIntegralInRange<qint64>(1024, 1 << 18));
    QBuffer text;
    QBuffer csv;
    text.open(QIODevice::WriteOnly);
    csv.open(QIODevice::WriteOnly);
    WireLogWriter textWriter(text, WireLogWriter::Format::Text);
    WireLogWriter csvWriter(csv, WireLogWriter::Format::Csv);
    textWriter.writeHeader(QStringLiteral("fuzzed wire"));
    csvWriter.writeHeader(QStringLiteral("fuzzed wire"));

    std::vector<Recorded> events;
    qint64 timeUs = input.ConsumeIntegralInRange<qint64>(0, qint64(1) << 40);
    while (input.remaining_bytes() > 0 && events.size() < 512) {
        Recorded r;
        r.kind = WireEventKind(input.ConsumeIntegralInRange(1, 13));
        r.flags = input.ConsumeIntegral<quint8>();
        const quint32 aux = input.ConsumeIntegral<quint32>();
        timeUs += input.ConsumeIntegralInRange<qint64>(0, 3000000);
        std::string payload;
        if (r.kind == WireEventKind::TransferStarted && input.ConsumeBool()) {
            const QByteArray setup = SaneSetup(input).encode();
            payload.assign(setup.constData(), std::size_t(setup.size()));
        } else {
            payload = input.ConsumeRandomLengthString(300);
        }
        r.seq = ring.append(timeUs, r.kind, r.flags, aux, payload.data(), qint32(payload.size()));
        const std::optional<WireEvent> e = ring.event(r.seq);
        Check(e.has_value(), "the event just recorded is held");
        r.payload = e->bytes().toByteArray();
        events.push_back(r);
        textWriter.add(ring, r.seq);
        csvWriter.add(ring, r.seq);
    }
    textWriter.finish(ring);
    csvWriter.finish(ring);

    CheckTextLog(text.data());
    CheckCsv(csv.data(), events);
    return 0;
}
