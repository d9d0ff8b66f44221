#pragma once

#include <QByteArray>
#include <QString>

// The one bridge between program text and tape bytes: ISO 8859-1, so byte b is character U+00b
// and back, and every byte passes through the program memory unchanged. The receiver, the punch
// and the program files all convert through these two functions.
// A character above U+00FF (from a file with a byte-order mark, or typed or pasted into the
// program view) has no tape byte and becomes '?'.
QByteArray TextToTapeBytes(const QString& text);
QString TapeBytesToText(const QByteArray& bytes);

inline QChar TapeByteToChar(unsigned char byte) { return QChar(static_cast<char16_t>(byte)); }
