#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Replaces the file at a path all or nothing, with bytes written in as many pieces as the caller
// likes. The new file is made in the target's folder with no name at all (O_TMPFILE), so a crash
// or a kill during the save leaves nothing behind; commit() flushes it to disk, gives it a hidden
// name ".<target>.<random>.tmp" and renames that over the target, then flushes the folder. Where
// the file system cannot make a file without a name, the hidden name is given at once instead.
// Either way the new file is locked (flock) while it is written, and open() removes hidden files
// of the same target that no living writer holds: what a crash on such a file system left.
//
// If anything fails (no such folder, no room, a file size limit, a name holding a NUL character)
// the new file is removed, the old
// file is left exactly as it was, and errorText() gives the system's reason. Dropping the writer
// without commit() also leaves the old file as it was. A target that is a symbolic link has the
// file it points to replaced (with Links::Replace the link itself is); an existing target keeps
// its permission bits, a new one gets the usual ones (0666 less the umask).
//
// QSaveFile is not used: in Qt 6.4 it commits a truncated file when the final flush is cut short
// (a file size limit, a full disk), which would destroy the old file.
class AtomicFileWriter {
public:
    enum class Naming {
        UnnamedWhenPossible, // O_TMPFILE where the file system has it
        HiddenName,          // a hidden name from the start (what other file systems get)
    };

    enum class Links {
        Follow,  // a target that is a symbolic link has the file it leads to replaced
        Replace, // the link itself is replaced: nothing is written where it leads
    };

    explicit AtomicFileWriter(const QString& path, Naming naming = Naming::UnnamedWhenPossible,
                              Links links = Links::Follow);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Makes the new file; false (with the reason) when it cannot be made.
    bool open();
    // Appends bytes; false once anything has failed.
    bool write(QByteArrayView bytes);
    // Puts the new file in the target's place; false (the old file kept) when anything failed.
    bool commit();
    // Gives up: the new file is removed, the old one stays.
    void discard();
    // Records a failure that is not the system's (e.g. no memory for the next piece): the writer
    // is discarded and errorText() gives reason.
    void fail(const QString& reason);

    bool failed() const { return m_failed; }
    const QString& errorText() const { return m_errorText; }
    // The file the bytes finally go to: the target of a symbolic link, else the path itself.
    const QString& target() const { return m_target; }

private:
    bool failWith(int error);
    bool createUnnamed();
    bool createHidden();
    bool nameUnnamed();

    QString m_target;
    QByteArray m_targetName; // as the system holds it (FileNameCodec)
    QByteArray m_folderName; // as the system holds it
    QByteArray m_hiddenName; // the new file's name once it has one
    Naming m_naming;
    Links m_links;
    bool m_nameHoldsNul; // no file can have the name: open() fails
    int m_fd = -1;
    bool m_failed = false;
    QString m_errorText;
};
