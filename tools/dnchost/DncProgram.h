#pragma once

#include <QByteArray>
#include <string>
#include <vector>

// Line ends the host puts after each line of a program file it sends.
enum class DncLineEnd { CrLf, Lf, Keep };

// A program file cut into lines, each ended by lineEnd (Keep: as in the file) and encoded in the
// tape code (0 ASCII, 1 ISO, 2 EIA). A last line without a line end keeps none.
std::vector<QByteArray> PrepareProgram(const QByteArray& file, DncLineEnd lineEnd, int code);

// A program file with the block "G4" (with its LF three characters: odd for a FANUC control's TV
// check) after line afterLine (from 0); unchanged when the file has fewer lines.
QByteArray WithOddBlock(const QByteArray& file, int afterLine);

// Received tape bytes back to a text file: decoded in the tape code, CR and the signal
// characters (NUL, ETX, EOT, DC1 to DC4, ESC) left out, LF ends a line.
QByteArray DecodeReceived(const QByteArray& bytes, int code);

// Whether a byte received in this tape code is a control byte worth a trace line: a control
// character other than CR, LF and TAB, and in EIA no EIA code.
bool IsTracedControlByte(unsigned char byte, int code);

// "DC3", "ETX", ... for control characters; "0x41" for any other byte.
std::string ControlByteName(unsigned char byte);
