#include "runner/ReceivedProgram.h"

#include "tape/ProgramMemory.h"
#include "tape/TapeText.h"

QByteArray ReceivedProgramBytes(const ProgramMemory& memory, qint64 linesReceived,
                                const QString& unfinishedLine, LineEnd lineEnd) {
    const QByteArray end =
        lineEnd == LineEnd::CrLf ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
    QByteArray bytes;
    if (linesReceived > 0) {
        qsizetype size = 0;
        for (int i = 0; i < memory.lineCount(); ++i)
            size += memory.line(i).size() + end.size();
        bytes.reserve(size + unfinishedLine.size());
        for (int i = 0; i < memory.lineCount(); ++i) {
            bytes += TextToTapeBytes(memory.line(i));
            bytes += end;
        }
    }
    bytes += TextToTapeBytes(unfinishedLine);
    return bytes;
}
