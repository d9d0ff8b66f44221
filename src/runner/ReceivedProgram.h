#pragma once

#include <QByteArray>
#include <QString>

class ProgramMemory;

// The line end written after each line of a received program.
enum class LineEnd { CrLf, Lf };

// A received program as it is written to a file or a stream: each line of the memory followed by
// the line end, Latin-1 through the tape bridge, and an unfinished last line (still being
// assembled when the transfer stopped) without one. linesReceived 0 means the memory holds
// nothing received.
QByteArray ReceivedProgramBytes(const ProgramMemory& memory, qint64 linesReceived,
                                const QString& unfinishedLine, LineEnd lineEnd);
