#pragma once

#include <QByteArray>
#include <QString>

// Replaces the file at path with bytes, all or nothing, through an AtomicFileWriter (see there:
// the new file has no name until it is complete, is flushed to disk and then renamed over the
// target). If anything fails (no such folder, no room, a file size limit) the new file is
// removed, the old file is left exactly as it was, false is returned and errorText (when given)
// receives the system's reason. A target that is a symbolic link has the file it points to
// replaced; an existing target keeps its permission bits, a new one gets the usual ones (0666
// less the umask).
bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* errorText);
