#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class IniSnapshot;

// An INI file of our own: section and key names matched without regard to case, unknown keys and
// sections kept as they are. Every write replaces the file atomically (a new file renamed over
// it), so a crash or a full disk never leaves a half-written file. The rules of the format are
// in IniSnapshot.h.
//
// Reading: the file is read once, at the first read, and every later read of this object is
// answered from what was read then, in O(1) per key (a large file costs its size once, never
// its size per key). reload() forgets it, so that the next read sees the file as it is then.
// A write re-reads the file (changes made by anyone since are kept) and reads of this object
// then see what was written.
class IniFile {
public:
    explicit IniFile(QString path);
    ~IniFile();
    IniFile(const IniFile&);
    IniFile& operator=(const IniFile&);

    const QString& path() const { return m_path; }

    // Forgets what was read: the next read reads the file again.
    void reload();

    // The system's reason ("Permission denied", "Is a directory", "Too many levels of symbolic
    // links") when the file exists but could not be read; nothing when it was read or does not
    // exist. Reads of an unreadable file give the defaults, and writes to it fail.
    std::optional<QString> readError() const;

    // Reading. A missing file, section or key gives the default; a key present with an empty
    // value gives the empty text. Integers are decimal; a text that is no integer gives the
    // default. Booleans read as integers: 0 false, any other number true.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    bool KeyExists(const QString& section, const QString& key) const;
    // Keys of a section in file order, as written in the file.
    QStringList ReadSectionKeys(const QString& section) const;
    // The keys before the first section header (never read), each once.
    QStringList LeadingKeys() const;
    // The keys of a section that come more than once in it (only the first line is read), each
    // once, as its first line spells it.
    QStringList RepeatedKeys(const QString& section) const;
    // The section names in file order, each once, as its first header spells it.
    QStringList ReadSections() const;
    // The names of sections whose header comes more than once (only the first one is read).
    QStringList RepeatedSections() const;
    // Each key of a section once (its first line), with its value, in file order; when wanted is
    // given, only the keys it accepts.
    QList<std::pair<QString, QString>>
    ReadSection(const QString& section,
                const std::function<bool(const QString&)>& wanted = {}) const;

    // Writing: the file is created by the first write. CR and LF in a value are written as
    // blanks; any other value reads back exactly as given (one with blanks at either end is
    // stored in double quotes). Returns false when the file cannot be written, or exists but
    // cannot be read (its contents would be lost).
    bool WriteString(const QString& section, const QString& key, const QString& value);
    bool WriteInteger(const QString& section, const QString& key, int value);
    bool WriteBool(const QString& section, const QString& key, bool value);
    // Several keys of one section in one replacement of the file. Should that replacement fail,
    // the keys are written one by one in their order, up to the first that fails: the keys
    // before it have their new values, that one and those after it keep their old ones, and
    // failedIndex (when given) receives its index. On success failedIndex receives -1.
    bool WriteStrings(const QString& section, const QList<std::pair<QString, QString>>& keys,
                      int* failedIndex = nullptr);

private:
    const IniSnapshot& snapshot() const;
    bool replaceFile(const QString& section, const QList<std::pair<QString, QString>>& keys);

    QString m_path;
    // What the first read read, shared by copies; empty until then.
    mutable std::shared_ptr<const IniSnapshot> m_snapshot;
    mutable std::optional<QString> m_readError;
};
