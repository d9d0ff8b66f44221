#pragma once

#include <QByteArrayView>
#include <QString>
#include <functional>

class ProgramMemory;

// The line end written after each line of a received program.
enum class LineEnd { CrLf, Lf };

// The size of the pieces a received program is handed over in.
inline constexpr qsizetype kReceivedProgramPieceBytes = 64 * 1024;

// A received program as it is written to a file or a stream: each line of the memory followed by
// the line end, Latin-1 through the tape bridge, and an unfinished last line (still being
// assembled when the transfer stopped) without one, its TABs expanded as the memory expands
// those of every finished line. linesReceived 0 means the memory holds
// nothing received. The program is handed to write in pieces of about
// kReceivedProgramPieceBytes, so that it is never held whole a second time; false as soon as
// write returns false.
bool WriteReceivedProgram(const ProgramMemory& memory, qint64 linesReceived,
                          const QString& unfinishedLine, LineEnd lineEnd,
                          const std::function<bool(QByteArrayView)>& write);
// Whether there is anything to write: a line, or an unfinished one.
bool HasReceivedProgram(const ProgramMemory& memory, qint64 linesReceived,
                        const QString& unfinishedLine);
