// Fuzzes the settings file reader and writer (IniSnapshot, which IniFile reads and writes
// through) with any file and any section, key and value written into it. Checks:
//  - the written key reads back as the value (CR and LF as blanks), and so does a second key
//    written with it in one replacement;
//  - the write is the same as writing the keys one after the other;
//  - every byte outside the written section is kept: the bytes before its header and from the
//    next header on (found here by a scan of its own), or the whole old file when the section
//    is added at the end;
//  - writing the same values again changes nothing.

#include "text/IniSnapshot.h"

#include <QStringDecoder>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// UTF-8 decoding as the reader does it: a byte-order mark is U+FEFF, and a sequence cut short at
// the end is U+FFFD, not held back for bytes that would follow.
constexpr QStringDecoder::Flags kAsItIs =
    QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// A name the file can hold: no line breaks, no "=", "[", "]" or ";", no blanks at either end.
QString Utf8(const std::string& raw) {
    QStringDecoder decoder(QStringDecoder::Utf8, kAsItIs);
    return decoder.decode(QByteArrayView(raw.data(), static_cast<qsizetype>(raw.size())));
}

QString Name(const std::string& raw, const char* fallback) {
    QString name = Utf8(raw);
    for (const char c : {'\r', '\n', '=', '[', ']', ';'})
        name.remove(QLatin1Char(c));
    name = name.trimmed();
    return name.isEmpty() ? QString::fromLatin1(fallback) : name;
}

QString Flat(QString value) {
    return value.replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
}

bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The first section of that name: the offsets of its header line and of the next header line
// (or the end), by a plain line-by-line scan; nothing when there is no such section.
std::optional<std::pair<qsizetype, qsizetype>> SectionBounds(const QByteArray& bytes,
                                                             const QString& section) {
    qsizetype start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    std::optional<std::pair<qsizetype, qsizetype>> found;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        const qsizetype next = end < 0 ? bytes.size() : end + 1;
        if (end < 0)
            end = bytes.size();
        QByteArray text = bytes.mid(start, end - start);
        qsizetype a = 0;
        qsizetype b = text.size();
        while (a < b && IsBlank(text[a]))
            ++a;
        while (b > a && IsBlank(text[b - 1]))
            --b;
        text = text.mid(a, b - a);
        const qsizetype close = text.indexOf(']');
        if (text.startsWith('[') && close > 0) {
            if (found) {
                found->second = start;
                return found;
            }
            // Decoded keeping a byte-order mark as U+FEFF, as the reader does.
            QStringDecoder decoder(QStringDecoder::Utf8, kAsItIs);
            const QString name = QString(decoder.decode(text.mid(1, close - 1))).trimmed();
            if (name.compare(section, Qt::CaseInsensitive) == 0)
                found = std::make_pair(start, bytes.size());
        }
        start = next;
    }
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const QString section = Name(input.ConsumeRandomLengthString(24), "Kavro");
    const QString key = Name(input.ConsumeRandomLengthString(24), "Key");
    const QString otherKey = Name(input.ConsumeRandomLengthString(24), "Other");
    const std::string rawValue = input.ConsumeRandomLengthString(64);
    const QString value = Utf8(rawValue);
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArray file(rest.data(), qsizetype(rest.size()));

    const IniSnapshot before(file);
    // Reading anything must not fail, whatever the file holds.
    (void)before.value(section, key);
    (void)before.keys(section);

    const QByteArray written = before.withValues(section, {{key, value}});
    const IniSnapshot after(written);
    Check(after.value(section, key) == Flat(value), "the written key reads back");

    const auto bounds = SectionBounds(file, section);
    if (bounds) {
        Check(written.startsWith(file.left(bounds->first)), "bytes before the section kept");
        Check(written.endsWith(file.mid(bounds->second)), "bytes after the section kept");
    } else {
        Check(written.startsWith(file), "the old file kept when the section is added");
    }
    Check(after.withValues(section, {{key, value}}) == written, "writing again changes nothing");

    const QString otherValue = value + QStringLiteral(" 2");
    const QByteArray both = before.withValues(section, {{key, value}, {otherKey, otherValue}});
    const bool sameKey = key.compare(otherKey, Qt::CaseInsensitive) == 0;
    Check(IniSnapshot(written).withValues(section, {{otherKey, otherValue}}) == both,
          "one replacement is one write after another");
    Check(IniSnapshot(both).value(section, otherKey) == Flat(otherValue), "second key reads back");
    Check(sameKey || IniSnapshot(both).value(section, key) == Flat(value), "first key kept");
    return 0;
}
