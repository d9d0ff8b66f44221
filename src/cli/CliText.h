#pragma once

#include <QString>
#include <QtGlobal>

// How kavro-cli writes figures: grouped digits, counts with their noun, times.
namespace CliText {

// 1234567 -> "1 234 567", as the panel's figures are grouped.
QString grouped(qint64 value);
// 1 -> "1 line", 3 -> "3 lines" (grouped).
QString plural(qint64 n, const char* one, const char* many);
// 3723400 -> "1:02:03", 63400 -> "1:03", 3400 -> "0:03".
QString elapsed(qint64 ms);
// 1234 -> "1.23 s", 61234 -> "61.2 s".
QString seconds(qint64 ms);
// How a port is named: its name, or the address a network endpoint really uses when that says
// more ("tcp-listen:0" -> "tcp-listen:127.0.0.1:40123"; "COM7" -> "COM7 (tcp:10.0.0.5:4001)").
QString port(const QString& name, const QString& endpoint);
// A transfer's time in microseconds: 250 -> "0.000250 s", 1234567 -> "1.235 s".
QString secondsUs(qint64 us);
// Bytes over a time in microseconds: "1.2 kB/s"; "- B/s" only when nothing moved.
QString rateUs(qint64 bytes, qint64 us);

} // namespace CliText
