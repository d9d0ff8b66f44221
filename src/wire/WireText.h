#pragma once

#include "wire/WireEvent.h"
#include "wire/WireRing.h"
#include "wire/WireRow.h"

#include <QString>

// How the wire's events and rows read as text, in the monitor, its logs and kavro-cli's trace.
//
// Bytes: printable characters as they are; control characters by name (<DC1>, <DC3>, <CR>, <LF>,
// <NUL>, ...); other bytes as <xHH>. Kavro's signals are named by their raw byte in every tape
// code. ISO: each byte is shown without its parity bit, and a byte that carried the bit is
// underlined (U+0332 after each character of it); a byte of odd parity is <!HH>. EIA: the decoded
// character (the end of block is <LF>, the blank tape code <NUL>); a code of even parity is
// <!HH>; while a PUNCH runs the host's raw 11h and 13h are <DC1> and <DC3>. The raw bytes
// (hexadecimal) are shown beside the text for EIA, and for every code on demand.
namespace WireText {

// "+1234.567": milliseconds (with microseconds) from the row's base.
QString rowTime(const WireRow& row);
// "from host", "to host", "line", "note", "alarm".
QString rowDirection(const WireRow& row);
// The row's bytes as text, or the description of its event; empty when the ring no longer holds
// the row's events.
QString rowText(const WireRing& ring, const WireRow& row);
// The row's bytes in hexadecimal ("4E 31 30 0D 0A"); empty for rows that are no bytes.
QString rowHex(const WireRing& ring, const WireRow& row);
// Whether the ring still holds all of the row's events.
bool rowHeld(const WireRing& ring, const WireRow& row);

// One byte as the rows show it. received: it came from the host.
void appendByte(QString& out, unsigned char byte, int tapeCode, bool signal, bool received,
                bool punching);
// The text of an event that is no bytes ("RTS on", "READ started (ASCII 9600 8N1 Xon/Xoff)"), on
// one line: a control character in the text an event carries (a device path, a message) is shown
// by its name as in the bytes (<LF>), a byte that is no UTF-8 as U+FFFD.
QString eventText(const WireEvent& event);
// The name of an event's kind in CSV: received, sent, signal, rts, dtr, modem, no-modem-lines,
// opened, closed, lost, purged, transfer-start, transfer-end, alarm.
QString eventName(const WireEvent& event);

} // namespace WireText
