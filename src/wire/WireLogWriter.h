#pragma once

#include "wire/WireRing.h"
#include "wire/WireRowBuilder.h"

#include <QIODevice>
#include <QString>

// Writes recorded events to a file, as a text log or as CSV of events:
//
// Text log: a "#" header, then one line per row of the monitor: the time in milliseconds since the
// transfer started (with microseconds), the direction (from host, to host, line, note, alarm) and
// the text (WireText); EIA rows end with " | " and the raw bytes in hexadecimal.
//
// CSV: a header line, then one line per event: seq, time_us (monotonic), since_transfer_us
// (empty before the first transfer), event (WireText::eventName), bytes (payload bytes), hex (the
// payload of received, sent and signal events), text (the bytes as text, or the event's text),
// under_way (signals and RTS changes: input bytes that had reached the machine but not yet the
// recorder when the event happened).
//
// Either all at once from a ring (write()), or event by event as they are recorded (add(), then
// finish()), which is how kavro-cli's --trace misses nothing however small the ring.
class WireLogWriter {
public:
    enum class Format { Text, Csv };

    // CSV for a name ending in ".csv" (any letter case), otherwise the text log.
    static Format formatFor(const QString& path);

    WireLogWriter(QIODevice& out, Format format);

    void writeHeader(const QString& title);
    // The event seq of ring, just recorded.
    void add(const WireRing& ring, qint64 seq);
    // Writes the rows still open.
    void finish(const WireRing& ring);

    // Writes every event the ring holds to path, replacing it; false with error set on failure.
    static bool write(const WireRing& ring, const QString& path, QString* error);

private:
    void writeRow(const WireRing& ring, const WireRow& row);
    void writeEvent(const WireEvent& e);
    void writeLine(const QString& line);

    QIODevice& m_out;
    Format m_format;
    WireRowBuilder m_rows; // text: the rows; CSV: the context of each event
};
