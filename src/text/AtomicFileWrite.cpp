#include "text/AtomicFileWrite.h"

#include "text/AtomicFileWriter.h"

bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* errorText) {
    AtomicFileWriter writer(path);
    if (writer.open() && writer.write(bytes) && writer.commit())
        return true;
    if (errorText)
        *errorText = writer.errorText();
    return false;
}
