#include "runner/ReceivedProgram.h"

#include "tape/ProgramMemory.h"
#include "tape/TapeText.h"

#include <QByteArray>

bool WriteReceivedProgram(const ProgramMemory& memory, qint64 linesReceived,
                          const QString& unfinishedLine, LineEnd lineEnd,
                          const std::function<bool(QByteArrayView)>& write) {
    const QByteArrayView end =
        lineEnd == LineEnd::CrLf ? QByteArrayView("\r\n", 2) : QByteArrayView("\n", 1);
    QByteArray piece;
    piece.reserve(kReceivedProgramPieceBytes + 4096);
    if (linesReceived > 0) {
        for (int i = 0; i < memory.lineCount(); ++i) {
            piece += TextToTapeBytes(memory.line(i));
            piece += end;
            if (piece.size() >= kReceivedProgramPieceBytes) {
                if (!write(piece))
                    return false;
                piece.resize(0); // keeps its capacity
            }
        }
    }
    // The line still being assembled is written as the finished ones are: TABs expanded.
    piece += TextToTapeBytes(ProgramMemory::expandTabs(unfinishedLine));
    return piece.isEmpty() || write(piece);
}

bool HasReceivedProgram(const ProgramMemory& memory, qint64 linesReceived,
                        const QString& unfinishedLine) {
    return (linesReceived > 0 && memory.lineCount() > 0) || !unfinishedLine.isEmpty();
}
