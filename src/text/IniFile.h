#pragma once

#include <QString>
#include <QStringList>

// An INI file of our own: section and key names matched without regard to case, unknown keys and
// sections kept as they are, one write per key. Every write replaces the file atomically (a
// temporary file renamed over it), so a crash or a full disk never leaves a half-written file.
class IniFile {
public:
    explicit IniFile(QString path);

    const QString& path() const { return m_path; }

    // Reading. A missing file, section or key gives the default; a key present with an empty
    // value gives the empty text. Integers are decimal; a text that is no integer gives the
    // default. Booleans read as integers: 0 false, any other number true.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    bool KeyExists(const QString& section, const QString& key) const;
    // Keys of a section in file order, as written in the file.
    QStringList ReadSectionKeys(const QString& section) const;

    // Writing: one write per key, the file created by the first write. CR and LF in a value are
    // written as blanks. Returns false when the file cannot be written.
    bool WriteString(const QString& section, const QString& key, const QString& value);
    bool WriteInteger(const QString& section, const QString& key, int value);
    bool WriteBool(const QString& section, const QString& key, bool value);

private:
    QString m_path;
};
