#pragma once

#include <QFile>
#include <QString>

// Files reached by their names' own bytes (FileNameCodec), where QFile and QFileInfo would turn a
// byte that is no UTF-8 into U+FFFD and look at, open or create another file. Each call asks the
// system once (stat, open).
namespace LocalFile {

bool exists(const QString& path);
bool isFile(const QString& path); // a regular file, or a link to one
bool isDir(const QString& path);  // a folder, or a link to one

// Opens path into file (closed when file closes), as QFile::open would: WriteOnly creates the
// file when missing and empties it (unless Append, or ReadOnly without Truncate, is given too).
// False with error set to the system's reason when it cannot be opened.
bool open(QFile& file, const QString& path, QIODevice::OpenMode mode, QString* error);

} // namespace LocalFile
