#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

// File names as the system holds them (bytes) and as the program holds them (text), without loss.
// Qt decodes a file name's bytes as UTF-8 and turns each byte that is no UTF-8 into U+FFFD, so a
// name such as "\xFF.nc" (a Latin-1 name on a UTF-8 system) would be opened, written or reported
// under another name. Here each such byte b becomes the lone surrogate U+DC00 + b instead (as
// Python's "surrogateescape" does), and encoding turns it back into b:
//   encode(decode(bytes)) == bytes for any bytes;
//   decode(encode(text)) == text for any text without lone surrogates other than U+DC80..U+DCFF.
// A lone surrogate outside U+DC80..U+DCFF (which decode never makes) is encoded as U+FFFD.
// Text shown to people goes through QString::toUtf8(), which shows each escaped byte as U+FFFD.
namespace FileNameCodec {

QString decode(QByteArrayView bytes);
QByteArray encode(const QString& text);
// The bytes to hand the system for a file name: encode(text), or nothing when the text holds a
// NUL character, which no file name can hold (the system would read the name only up to it, and
// reach another file).
std::optional<QByteArray> systemName(const QString& text);

} // namespace FileNameCodec
