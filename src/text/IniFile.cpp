#include "text/IniFile.h"

#include "text/AtomicFileWrite.h"

#include <QFile>
#include <QList>
#include <algorithm>
#include <optional>
#include <utility>

namespace {

// The file as raw lines. Every line keeps its bytes and its own ending, so whatever the program
// does not touch (comments, unknown keys, lines that are no INI at all, even binary junk) is
// written back byte for byte.
struct IniLine {
    QByteArray text;   // without its ending
    QByteArray ending; // "\n", "\r\n" or empty for a last line without one
};

struct IniDocument {
    QByteArray byteOrderMark;
    QList<IniLine> lines;
    QByteArray newline = "\n"; // the ending of lines the program adds
};

constexpr QByteArrayView kUtf8ByteOrderMark("\xEF\xBB\xBF");

IniDocument ParseDocument(QByteArray bytes) {
    IniDocument doc;
    if (bytes.startsWith(kUtf8ByteOrderMark)) {
        doc.byteOrderMark = kUtf8ByteOrderMark.toByteArray();
        bytes.remove(0, kUtf8ByteOrderMark.size());
    }
    qsizetype start = 0;
    bool newlineFound = false;
    while (start < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', start);
        IniLine line;
        if (lf < 0) {
            line.text = bytes.mid(start);
            start = bytes.size();
        } else {
            const bool crlf = lf > start && bytes.at(lf - 1) == '\r';
            line.text = bytes.mid(start, lf - start - (crlf ? 1 : 0));
            line.ending = crlf ? QByteArray("\r\n") : QByteArray("\n");
            start = lf + 1;
            if (!newlineFound) {
                doc.newline = line.ending;
                newlineFound = true;
            }
        }
        doc.lines.append(line);
    }
    return doc;
}

QByteArray SerializeDocument(const IniDocument& doc) {
    QByteArray bytes = doc.byteOrderMark;
    for (const IniLine& line : doc.lines)
        bytes += line.text + line.ending;
    return bytes;
}

// The name of a section header line "[name]", blanks around the name removed.
std::optional<QString> SectionName(const QByteArray& text) {
    const QByteArray trimmed = text.trimmed();
    if (!trimmed.startsWith('['))
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(']');
    if (close < 0)
        return std::nullopt;
    return QString::fromUtf8(trimmed.mid(1, close - 1)).trimmed();
}

// A "key=value" line: its key and the offset of the value's first byte. Comments (";") and lines
// without "=" or without a key are not key lines.
struct KeyLine {
    QString key;
    qsizetype valueOffset = 0;
};

std::optional<KeyLine> ParseKeyLine(const QByteArray& text) {
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(';') || trimmed.startsWith('['))
        return std::nullopt;
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return std::nullopt;
    const QString key = QString::fromUtf8(text.left(equals)).trimmed();
    if (key.isEmpty())
        return std::nullopt;
    return KeyLine{key, equals + 1};
}

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The lines [first, last) of the first section of that name, first being the header line's
// index; nothing when the file has no such section.
std::optional<std::pair<qsizetype, qsizetype>> FindSection(const IniDocument& doc,
                                                           const QString& section) {
    qsizetype header = -1;
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        const std::optional<QString> name = SectionName(doc.lines.at(i).text);
        if (!name)
            continue;
        if (header >= 0)
            return std::make_pair(header, i);
        if (SameName(*name, section))
            header = i;
    }
    if (header < 0)
        return std::nullopt;
    return std::make_pair(header, doc.lines.size());
}

// The index of the first line of the section that sets the key, or -1.
qsizetype FindKey(const IniDocument& doc, std::pair<qsizetype, qsizetype> range,
                  const QString& key) {
    for (qsizetype i = range.first + 1; i < range.second; ++i) {
        const std::optional<KeyLine> line = ParseKeyLine(doc.lines.at(i).text);
        if (line && SameName(line->key, key))
            return i;
    }
    return -1;
}

std::optional<QByteArray> ReadFileBytes(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return QByteArray();
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

IniDocument LoadDocument(const QString& path) {
    return ParseDocument(ReadFileBytes(path).value_or(QByteArray()));
}

std::optional<QString> LookUp(const QString& path, const QString& section, const QString& key) {
    const IniDocument doc = LoadDocument(path);
    const auto range = FindSection(doc, section);
    if (!range)
        return std::nullopt;
    const qsizetype index = FindKey(doc, *range, key);
    if (index < 0)
        return std::nullopt;
    const QByteArray& text = doc.lines.at(index).text;
    const qsizetype offset = ParseKeyLine(text)->valueOffset;
    return QString::fromUtf8(text.mid(offset)).trimmed();
}

std::optional<int> DecimalInteger(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

void AddLineAfter(IniDocument& doc, qsizetype index, const QByteArray& text) {
    if (index >= 0 && doc.lines[index].ending.isEmpty())
        doc.lines[index].ending = doc.newline;
    doc.lines.insert(index + 1, IniLine{text, doc.newline});
}

void SetKey(IniDocument& doc, const QString& section, const QString& key, const QString& value) {
    const QByteArray valueBytes = value.toUtf8();
    const auto range = FindSection(doc, section);
    if (!range) {
        AddLineAfter(doc, doc.lines.size() - 1, "[" + section.toUtf8() + "]");
        AddLineAfter(doc, doc.lines.size() - 1, key.toUtf8() + "=" + valueBytes);
        return;
    }
    const qsizetype index = FindKey(doc, *range, key);
    if (index >= 0) {
        // Keep the line's own spelling of the key and its blanks around the "=".
        QByteArray& text = doc.lines[index].text;
        qsizetype offset = ParseKeyLine(text)->valueOffset;
        while (offset < text.size() && (text.at(offset) == ' ' || text.at(offset) == '\t'))
            ++offset;
        text = text.left(offset) + valueBytes;
        return;
    }
    // A new key goes after the section's last line that is not blank.
    qsizetype last = range->first;
    for (qsizetype i = range->first + 1; i < range->second; ++i) {
        if (!doc.lines.at(i).text.trimmed().isEmpty())
            last = i;
    }
    AddLineAfter(doc, last, key.toUtf8() + "=" + valueBytes);
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    return LookUp(m_path, section, key).value_or(def);
}

int IniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    const std::optional<QString> text = LookUp(m_path, section, key);
    if (!text)
        return def;
    return DecimalInteger(*text).value_or(def);
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    const std::optional<QString> text = LookUp(m_path, section, key);
    if (!text)
        return def;
    const std::optional<int> value = DecimalInteger(*text);
    return value ? *value != 0 : def;
}

bool IniFile::KeyExists(const QString& section, const QString& key) const {
    return LookUp(m_path, section, key).has_value();
}

QStringList IniFile::ReadSectionKeys(const QString& section) const {
    const IniDocument doc = LoadDocument(m_path);
    const auto range = FindSection(doc, section);
    QStringList keys;
    if (!range)
        return keys;
    for (qsizetype i = range->first + 1; i < range->second; ++i) {
        const std::optional<KeyLine> line = ParseKeyLine(doc.lines.at(i).text);
        if (!line)
            continue;
        // Only the first line of a key counts, as only that one is read.
        const bool seen = std::any_of(keys.cbegin(), keys.cend(),
                                      [&](const QString& k) { return SameName(k, line->key); });
        if (!seen)
            keys.append(line->key);
    }
    return keys;
}

bool IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    // Re-read the file for every write, so changes made by anyone since are kept. A file that
    // exists but cannot be read is not replaced: its contents would be lost.
    const std::optional<QByteArray> bytes = ReadFileBytes(m_path);
    if (!bytes)
        return false;
    IniDocument doc = ParseDocument(*bytes);
    QString flat = value;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    SetKey(doc, section, key, flat);

    return WriteFileAtomically(m_path, SerializeDocument(doc), nullptr);
}

bool IniFile::WriteInteger(const QString& section, const QString& key, int value) {
    return WriteString(section, key, QString::number(value));
}

bool IniFile::WriteBool(const QString& section, const QString& key, bool value) {
    return WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
