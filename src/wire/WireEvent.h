#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// What the wire recorder keeps: one event per block the port received, per write, per change of
// a line, and the marks the control adds (a transfer's start and end, an alarm).
enum class WireEventKind : quint8 {
    Received = 1,    // bytes from the host, as they reached the port object
    Sent,            // bytes to the host, as one write handed them to the device
    Rts,             // Kavro set RTS (flag On; flag Refused when the device could not)
    Dtr,             // Kavro set DTR
    ModemInputs,     // the device reported CTS, DSR, DCD and RI (aux: WireModemBit bits)
    NoModemLines,    // the device has no modem lines (a pty): once, when the port opened
    Opened,          // the port opened (payload: the device path)
    Closed,          // the port closed
    Lost,            // the device vanished (payload: the system's message)
    Purged,          // pending input and output were discarded (aux: unread input bytes)
    TransferStarted, // READ or PUNCH began (payload: WireSetup, encoded)
    TransferEnded,   // it ended (payload: why)
    Alarm,           // the control raised an alarm (payload: its text)
    Peer,            // a network endpoint's host: ready, left, bytes lost, its request (payload)
};

namespace WireFlag {
inline constexpr quint8 Signal = 0x01;  // Sent: a single signal byte (DC1, DC3, DC4, ETX, EOT)
inline constexpr quint8 Refused = 0x02; // Rts, Dtr: the device could not set the line
inline constexpr quint8 On = 0x04;      // Rts, Dtr: the line is on
} // namespace WireFlag

namespace WireModemBit {
inline constexpr quint32 Cts = 0x1;
inline constexpr quint32 Dsr = 0x2;
inline constexpr quint32 Dcd = 0x4;
inline constexpr quint32 Ri = 0x8;
} // namespace WireModemBit

// One recorded event as the ring holds it. The payload points into the ring: it stays valid only
// until the next event is recorded.
struct WireEvent {
    qint64 seq = 0;    // its number: every event recorded gets the next one, dropped or not
    qint64 timeUs = 0; // monotonic time in microseconds (CLOCK_MONOTONIC by default)
    WireEventKind kind = WireEventKind::Received;
    quint8 flags = 0;
    // Sent signals, Rts and Dtr: the input bytes that had reached the machine but not the
    // recorder yet (they were sent before this event); ModemInputs: the inputs' bits; Purged:
    // the input bytes discarded.
    quint32 aux = 0;
    const char* data = nullptr;
    qint32 size = 0;

    QByteArrayView bytes() const { return QByteArrayView(data, size); }
    bool has(quint8 flag) const { return (flags & flag) != 0; }
};
