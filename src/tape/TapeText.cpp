#include "tape/TapeText.h"

QByteArray TextToTapeBytes(const QString& text) { return text.toLatin1(); }

QString TapeBytesToText(const QByteArray& bytes) { return QString::fromLatin1(bytes); }
