#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

// The bytes of an INI file as read at one moment, and the rules by which they are read and
// changed. The file is kept as it is; lines are found again in the bytes whenever they are
// needed, so nothing per line is held: one scan at construction finds the section headers, and
// the keys of a section are put into a hash of their case-folded names the first time a key of
// that section is looked up. Every look-up is then O(1) and a whole file costs O(size).
//
// The rules: a line ends at LF (a CR before the LF belongs to the ending); a UTF-8 byte-order
// mark at the start is no part of the first line. "[name]" is a section header (blanks around
// the line and the name do not count); only the first section of a name is read. A key line is
// "key=value" with a key that is not empty after trimming and a line that does not begin with
// ";" or "["; only the first line of a key in its section is read. Names match without regard
// to case. A value is read trimmed; a value written in double quotes ("  x ") is read without
// them, which is how a value with blanks at either end is stored.
class IniSnapshot {
public:
    explicit IniSnapshot(QByteArray bytes = QByteArray());

    const QByteArray& bytes() const { return m_bytes; }

    // The value of a key, or nothing when the section or the key is missing.
    std::optional<QString> value(const QString& section, const QString& key) const;
    // The keys of a section in file order, each once, spelt as in their first line.
    QStringList keys(const QString& section) const;
    // The section names in file order, each once, spelt as in their first header; a name whose
    // header comes again later is in repeatedSections as well (only its first section is read).
    const QStringList& sections() const { return m_sectionNames; }
    const QStringList& repeatedSections() const { return m_repeatedSections; }
    // The keys of the lines before the first section header (they belong to no section and are
    // never read), each once, in file order.
    QStringList leadingKeys() const;
    // The keys of a section that have more than one line in it (only the first is read), each
    // once, spelt as in its first line, in file order.
    QStringList repeatedKeys(const QString& section) const;
    // Each key of a section once, with its value, in file order; only the keys that wanted
    // accepts when it is given (the others cost no hash entry and no value).
    QList<std::pair<QString, QString>>
    entries(const QString& section, const std::function<bool(const QString&)>& wanted) const;

    // The file with the keys of one section set to their values, in one pass over the bytes.
    // The same as setting them one after the other: a key that is there keeps its line, its
    // spelling and its blanks around the "=" and gets the new value; a new key goes after the
    // section's last line that is not blank; a missing section is added at the end. Every other
    // byte stays as it was. CR and LF in a value become blanks.
    QByteArray withValues(const QString& section,
                          const QList<std::pair<QString, QString>>& values) const;

    // A value as it is stored: CR and LF as blanks; in double quotes when it would otherwise not
    // read back as it is (blanks at either end, or double quotes at both ends).
    static QString storedValue(const QString& value);

private:
    struct Section {
        qsizetype headerStart = 0; // the header line's first byte
        qsizetype bodyStart = 0;   // the first byte after the header line
        qsizetype end = 0;         // the next header line's first byte, or the end of the file
    };
    using KeyIndex = QHash<QString, qsizetype>; // case-folded key -> its first line's first byte

    const Section* findSection(const QString& section) const;
    const KeyIndex& keyIndex(const Section& section) const;

    QByteArray m_bytes;
    qsizetype m_textStart = 0; // after the byte-order mark
    QList<Section> m_sections;
    QHash<QString, qsizetype> m_sectionByName; // case-folded name -> first section of that name
    QStringList m_sectionNames;
    QStringList m_repeatedSections;
    // Key hashes built on demand, one per section index.
    mutable QHash<qsizetype, KeyIndex> m_keyIndexes;
};
