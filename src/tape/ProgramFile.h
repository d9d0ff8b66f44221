#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class ProgramMemory;

// Program files: plain text, one program line per text line.
//
// Loading: a byte-order mark selects UTF-8, UTF-16 LE or UTF-16 BE; without one the bytes are
// Latin-1 (the tape bridge), so every byte of such a file comes back unchanged when it is saved.
// Lines end at CR LF, a lone LF or a lone CR; a last line without an ending is a line, an ending
// at the very end adds no empty line; a NUL character ends the text; an empty file has no lines.
// Tabs are kept as they are (the program memory expands them).
//
// Saving: each line loses its trailing characters with codes below 33 and is written followed
// by CR LF, in the given encoding with that encoding's byte-order mark if it has one. The file
// is replaced all or nothing: a failed save leaves the old file as it was. The lines are
// streamed to the file through a buffer of bounded size (kProgramSaveBufferBytes, a long line
// in pieces), so a save needs no memory for the whole file.

enum class ProgramEncoding { Latin1, Utf8, Utf16LE, Utf16BE };

struct ProgramText {
    QStringList lines;
    ProgramEncoding encoding = ProgramEncoding::Latin1;
    // Where a NUL character ended the text: the byte offset of the NUL in the file; -1 when no
    // NUL occurs. byteCount is the size of the whole file.
    qsizetype nulOffset = -1;
    qsizetype byteCount = 0;
};

ProgramText DecodeProgramFile(const QByteArray& bytes);
// The file contents for lines (each trimmed as TrimProgramLine does).
QByteArray EncodeProgramFile(const QStringList& lines, ProgramEncoding encoding);

// The line without its trailing characters with codes below 33 (blanks and control characters).
QString TrimProgramLine(const QString& line);
QStringList TrimProgramLines(const QStringList& lines);

// Reading and writing a file; on failure false, and errorText (when given) holds the system's
// reason, such as "No such file or directory".
bool ReadProgramFile(const QString& path, ProgramText* out, QString* errorText);
// The same, without holding the whole file or a list of its lines: each line is handed to addLine
// as soon as it is read (the view is valid during the call only), and info (when given) gets
// everything but the lines. Reads blockBytes at a time.
inline constexpr qsizetype kProgramReadBlockBytes = 1024 * 1024;
bool ReadProgramFileLines(const QString& path, const std::function<void(QStringView)>& addLine,
                          ProgramText* info, QString* errorText,
                          qsizetype blockBytes = kProgramReadBlockBytes);
// Saving: lineAt(i) gives line i, for i from 0 to lineCount - 1. A failure for any reason,
// running out of memory included (std::bad_alloc, caught here, also from lineAt), returns false
// with the reason and leaves the old file as it was.
bool WriteProgramFile(const QString& path, int lineCount, const std::function<QString(int)>& lineAt,
                      ProgramEncoding encoding, QString* errorText);
bool WriteProgramFile(const QString& path, const ProgramMemory& memory, ProgramEncoding encoding,
                      QString* errorText);
bool WriteProgramFile(const QString& path, const QStringList& lines, ProgramEncoding encoding,
                      QString* errorText);

// The size of the buffer through which a save writes.
inline constexpr qsizetype kProgramSaveBufferBytes = 64 * 1024;
