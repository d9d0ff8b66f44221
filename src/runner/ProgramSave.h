#pragma once

#include "runner/ReceivedProgram.h"
#include "text/AtomicFileWriter.h"
#include "text/OutputPath.h"
#include "text/OutputWriter.h"

#include <QString>

class ProgramMemory;

// What became of a received program that was saved.
struct ProgramSave {
    bool written = false;    // it is all in the destination
    QString problem;         // why the destination did not take it (empty when written)
    QString fallbackFile;    // where it went instead; empty: nowhere (or not needed)
    QString fallbackProblem; // why the fallback file could not be written either
};

// What is received, as SaveReceivedProgram writes it.
struct ReceivedProgramSource {
    const ProgramMemory& memory;
    qint64 linesReceived = 0;
    QString unfinishedLine;
    LineEnd lineEnd = LineEnd::CrLf;
};

// Writes the program to destination piece by piece (OutputWriter: a file all or nothing, a stream
// in place). When that fails (a full disk, a reader that went away, no memory) the program is
// written to a new file in FallbackFolder() named after fallbackName, so that it is not lost;
// the result says where it is. Never throws std::bad_alloc: running out of memory is a failure.
ProgramSave SaveReceivedProgram(const OutputPath& destination, const ReceivedProgramSource& source,
                                const QString& fallbackName,
                                OutputWriter::StreamWrite standardOutput = {},
                                AtomicFileWriter::Links links = AtomicFileWriter::Links::Follow);

// Where a program goes that its destination did not take: $XDG_STATE_HOME/kavro, else
// ~/.local/state/kavro (made when missing), else the temporary folder.
QString FallbackFolder();
