#include "text/IniSnapshot.h"

#include "text/LargeBuffer.h"

#include <QSet>

#include <algorithm>
#include <cstring>

namespace {

constexpr QByteArrayView kUtf8ByteOrderMark("\xEF\xBB\xBF");

// One line of the bytes: its text [start, textEnd) and the first byte of the next line. A line
// without an ending (the last one) has next == textEnd.
struct LineSpan {
    qsizetype start = 0;
    qsizetype textEnd = 0;
    qsizetype next = 0;
    bool hasEnding() const { return next > textEnd; }
};

LineSpan LineAt(const QByteArray& bytes, qsizetype start, qsizetype limit) {
    const char* data = bytes.constData();
    const void* lf = std::memchr(data + start, '\n', static_cast<size_t>(limit - start));
    if (!lf)
        return {start, limit, limit};
    const qsizetype at = static_cast<const char*>(lf) - data;
    const qsizetype textEnd = at > start && data[at - 1] == '\r' ? at - 1 : at;
    return {start, textEnd, at + 1};
}

QByteArrayView TextOf(const QByteArray& bytes, const LineSpan& line) {
    return QByteArrayView(bytes.constData() + line.start, line.textEnd - line.start);
}

// UTF-8 text as it is: unlike QString::fromUtf8, a byte-order mark at the start of a name or a
// value is a character of it (U+FEFF), so that it reads back as it was written.
QString Utf8Text(QByteArrayView bytes) {
    if (!bytes.startsWith(kUtf8ByteOrderMark))
        return QString::fromUtf8(bytes);
    return QChar(0xFEFF) + Utf8Text(bytes.sliced(kUtf8ByteOrderMark.size()));
}

bool IsAsciiBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The name of a section header line "[name]", blanks around the name removed.
std::optional<QString> SectionName(QByteArrayView text) {
    const QByteArrayView trimmed = text.trimmed();
    if (!trimmed.startsWith('['))
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(']');
    if (close < 0)
        return std::nullopt;
    return Utf8Text(trimmed.sliced(1, close - 1)).trimmed();
}

// A key as written before its "=", trimmed. Keys are nearly always plain ASCII, which is read
// without the UTF-8 decoder; Unicode blanks around a key are trimmed like ASCII ones.
QString KeyName(QByteArrayView raw) {
    const QByteArrayView trimmed = raw.trimmed();
    const bool ascii = std::all_of(trimmed.begin(), trimmed.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii)
        return QString::fromLatin1(trimmed);
    return Utf8Text(raw).trimmed();
}

// A "key=value" line: its key and the offset of the value's first byte (just after the "=").
// Comments (";") and lines without "=" or without a key are not key lines.
struct KeyLine {
    QString key;
    qsizetype valueStart = 0;
};

std::optional<KeyLine> ParseKeyLine(const QByteArray& bytes, const LineSpan& line) {
    const QByteArrayView text = TextOf(bytes, line);
    qsizetype first = 0;
    while (first < text.size() && IsAsciiBlank(text[first]))
        ++first;
    if (first == text.size() || text[first] == ';' || text[first] == '[')
        return std::nullopt;
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return std::nullopt;
    QString key = KeyName(text.first(equals));
    if (key.isEmpty())
        return std::nullopt;
    return KeyLine{std::move(key), line.start + equals + 1};
}

// The value from its first byte to the end of its line, trimmed, without enclosing quotes.
QString ValueAt(const QByteArray& bytes, qsizetype valueStart) {
    const LineSpan rest = LineAt(bytes, valueStart, bytes.size());
    const QString text = Utf8Text(TextOf(bytes, rest)).trimmed();
    if (text.size() >= 2 && text.front() == QLatin1Char('"') && text.back() == QLatin1Char('"'))
        return text.sliced(1, text.size() - 2);
    return text;
}

} // namespace

IniSnapshot::IniSnapshot(QByteArray bytes) : m_bytes(std::move(bytes)) {
    if (m_bytes.startsWith(kUtf8ByteOrderMark))
        m_textStart = kUtf8ByteOrderMark.size();
    // Only a line whose first non-blank byte is "[" can be a header, and most lines have no "["
    // at all: the scan goes from one "[" to the next.
    const char* data = m_bytes.constData();
    const qsizetype size = m_bytes.size();
    QSet<QString> repeated; // case-folded names already in m_repeatedSections
    for (qsizetype from = m_textStart; from < size;) {
        const void* bracket = std::memchr(data + from, '[', static_cast<size_t>(size - from));
        if (!bracket)
            break;
        const qsizetype at = static_cast<const char*>(bracket) - data;
        qsizetype lineStart = at;
        while (lineStart > m_textStart && data[lineStart - 1] != '\n' &&
               IsAsciiBlank(data[lineStart - 1]))
            --lineStart;
        const LineSpan line = LineAt(m_bytes, lineStart, size);
        from = line.next;
        if (lineStart > m_textStart && data[lineStart - 1] != '\n')
            continue; // "[" inside a line
        const std::optional<QString> name = SectionName(TextOf(m_bytes, line));
        if (!name)
            continue;
        if (!m_sections.isEmpty())
            m_sections.last().end = line.start;
        const QString folded = name->toCaseFolded();
        if (!m_sectionByName.contains(folded)) {
            m_sectionByName.insert(folded, m_sections.size());
            m_sectionNames.append(*name);
        } else if (!repeated.contains(folded)) {
            repeated.insert(folded);
            m_repeatedSections.append(*name);
        }
        m_sections.append(Section{line.start, line.next, size});
    }
}

const IniSnapshot::Section* IniSnapshot::findSection(const QString& section) const {
    const auto found = m_sectionByName.constFind(section.toCaseFolded());
    return found == m_sectionByName.constEnd() ? nullptr : &m_sections.at(*found);
}

const IniSnapshot::KeyIndex& IniSnapshot::keyIndex(const Section& section) const {
    const qsizetype number = &section - m_sections.constData();
    const auto built = m_keyIndexes.constFind(number);
    if (built != m_keyIndexes.constEnd())
        return *built;
    KeyIndex index;
    for (qsizetype at = section.bodyStart; at < section.end;) {
        const LineSpan line = LineAt(m_bytes, at, section.end);
        at = line.next;
        const std::optional<KeyLine> key = ParseKeyLine(m_bytes, line);
        if (!key)
            continue;
        const QString folded = key->key.toCaseFolded();
        if (!index.contains(folded))
            index.insert(folded, key->valueStart);
    }
    return *m_keyIndexes.insert(number, std::move(index));
}

std::optional<QString> IniSnapshot::value(const QString& section, const QString& key) const {
    const Section* found = findSection(section);
    if (!found)
        return std::nullopt;
    const KeyIndex& index = keyIndex(*found);
    const auto line = index.constFind(key.toCaseFolded());
    if (line == index.constEnd())
        return std::nullopt;
    return ValueAt(m_bytes, *line);
}

QStringList IniSnapshot::keys(const QString& section) const {
    QStringList result;
    for (const auto& [key, value] : entries(section, {}))
        result.append(key);
    return result;
}

QStringList IniSnapshot::leadingKeys() const {
    QStringList keys;
    QSet<QString> seen;
    const qsizetype end = m_sections.isEmpty() ? m_bytes.size() : m_sections.first().headerStart;
    for (qsizetype at = m_textStart; at < end;) {
        const LineSpan line = LineAt(m_bytes, at, end);
        at = line.next;
        const std::optional<KeyLine> key = ParseKeyLine(m_bytes, line);
        if (!key)
            continue;
        const qsizetype before = seen.size();
        seen.insert(key->key.toCaseFolded());
        if (seen.size() != before)
            keys.append(key->key);
    }
    return keys;
}

QStringList IniSnapshot::repeatedKeys(const QString& section) const {
    QStringList repeated;
    const Section* found = findSection(section);
    if (!found)
        return repeated;
    QHash<QString, std::pair<QString, bool>> seen; // folded -> first spelling, reported
    for (qsizetype at = found->bodyStart; at < found->end;) {
        const LineSpan line = LineAt(m_bytes, at, found->end);
        at = line.next;
        const std::optional<KeyLine> key = ParseKeyLine(m_bytes, line);
        if (!key)
            continue;
        const QString folded = key->key.toCaseFolded();
        const auto first = seen.find(folded);
        if (first == seen.end()) {
            seen.insert(folded, {key->key, false});
        } else if (!first->second) {
            first->second = true;
            repeated.append(first->first);
        }
    }
    return repeated;
}

QList<std::pair<QString, QString>>
IniSnapshot::entries(const QString& section,
                     const std::function<bool(const QString&)>& wanted) const {
    QList<std::pair<QString, QString>> result;
    const Section* found = findSection(section);
    if (!found)
        return result;
    QSet<QString> seen;
    for (qsizetype at = found->bodyStart; at < found->end;) {
        const LineSpan line = LineAt(m_bytes, at, found->end);
        at = line.next;
        const std::optional<KeyLine> key = ParseKeyLine(m_bytes, line);
        if (!key || (wanted && !wanted(key->key)))
            continue;
        const qsizetype before = seen.size();
        seen.insert(key->key.toCaseFolded());
        if (seen.size() != before)
            result.append({key->key, ValueAt(m_bytes, key->valueStart)});
    }
    return result;
}

QString IniSnapshot::storedValue(const QString& value) {
    QString flat = value;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (flat.isEmpty())
        return flat;
    const bool quoted =
        flat.size() >= 2 && flat.front() == QLatin1Char('"') && flat.back() == QLatin1Char('"');
    if (flat.front().isSpace() || flat.back().isSpace() || quoted)
        return QLatin1Char('"') + flat + QLatin1Char('"');
    return flat;
}

QByteArray IniSnapshot::withValues(const QString& section,
                                   const QList<std::pair<QString, QString>>& values) const {
    // The lines the program adds end like the file's first line that has an ending.
    // A file without any ending whose one line ends in CR gets CR LF: an LF after that CR would
    // make the line's ending CR LF anyway, and the next write would go by it.
    const LineSpan first = LineAt(m_bytes, m_textStart, m_bytes.size());
    const bool crlf = first.hasEnding() ? first.next - first.textEnd == 2 : m_bytes.endsWith('\r');
    const QByteArray newline = crlf ? QByteArray("\r\n") : QByteArray("\n");

    // The writes merged as writing them one after the other would leave them: a key written
    // twice keeps its first spelling and its last value.
    struct Pending {
        QString key;
        QByteArray value;
        qsizetype valueStart = -1; // where its line's value begins, when the key has a line
        qsizetype textEnd = -1;
    };
    QList<Pending> pending;
    QHash<QString, qsizetype> pendingByKey;
    for (const auto& [key, value] : values) {
        QByteArray stored = storedValue(value).toUtf8();
        const QString folded = key.toCaseFolded();
        const auto slot = pendingByKey.constFind(folded);
        if (slot == pendingByKey.constEnd()) {
            pendingByKey.insert(folded, pending.size());
            pending.append(Pending{key, std::move(stored)});
        } else {
            pending[*slot].value = std::move(stored);
        }
    }

    const auto keyLine = [](const Pending& p) { return p.key.toUtf8() + '=' + p.value; };
    const Section* found = findSection(section);
    if (!found) {
        QByteArray out = m_bytes;
        if (m_bytes.size() > m_textStart && !m_bytes.endsWith('\n'))
            out += newline;
        out += '[' + section.toUtf8() + ']' + newline;
        for (const Pending& p : pending)
            out += keyLine(p) + newline;
        return out;
    }

    // One pass over the section: the lines of the written keys and its last line not blank.
    LineSpan last = LineAt(m_bytes, found->headerStart, m_bytes.size());
    for (qsizetype at = found->bodyStart; at < found->end;) {
        const LineSpan line = LineAt(m_bytes, at, found->end);
        at = line.next;
        if (TextOf(m_bytes, line).trimmed().isEmpty())
            continue;
        last = line;
        const std::optional<KeyLine> key = ParseKeyLine(m_bytes, line);
        if (!key)
            continue;
        const auto slot = pendingByKey.constFind(key->key.toCaseFolded());
        if (slot == pendingByKey.constEnd() || pending.at(*slot).valueStart >= 0)
            continue;
        // The line keeps its spelling of the key and its blanks around the "=".
        qsizetype valueStart = key->valueStart;
        while (valueStart < line.textEnd &&
               (m_bytes.at(valueStart) == ' ' || m_bytes.at(valueStart) == '\t'))
            ++valueStart;
        pending[*slot].valueStart = valueStart;
        pending[*slot].textEnd = line.textEnd;
    }

    QList<const Pending*> replaced;
    QByteArray added;
    for (const Pending& p : pending) {
        if (p.valueStart >= 0)
            replaced.append(&p);
        else
            added += keyLine(p) + newline;
    }
    // New keys go after the last line; one without an ending gets one first. When that line
    // ends in CR, the LF after it makes that CR part of its ending: a key of that line written
    // after the first new key (in the order given) stops before the CR, as it would when the
    // keys are written one after the other.
    if (!added.isEmpty() && !last.hasEnding()) {
        added.prepend(newline);
        const bool crJoinsEnding = newline == "\n" && last.textEnd > last.start &&
                                   m_bytes.at(last.textEnd - 1) == '\r';
        bool afterANewKey = false;
        for (Pending& p : pending) {
            if (p.valueStart < 0)
                afterANewKey = true;
            else if (crJoinsEnding && afterANewKey && p.textEnd == last.textEnd)
                --p.textEnd;
        }
    }
    std::sort(replaced.begin(), replaced.end(),
              [](const Pending* a, const Pending* b) { return a->valueStart < b->valueStart; });

    QByteArray out;
    ReserveLargeBuffer(out, m_bytes.size() + added.size() + 64 * replaced.size());
    qsizetype copied = 0;
    for (const Pending* p : replaced) {
        out.append(QByteArrayView(m_bytes).sliced(copied, p->valueStart - copied));
        out.append(p->value);
        copied = p->textEnd;
    }
    out.append(QByteArrayView(m_bytes).sliced(copied, last.next - copied));
    out.append(added);
    out.append(QByteArrayView(m_bytes).sliced(last.next));
    return out;
}
