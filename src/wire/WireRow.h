#pragma once

#include <QtGlobal>

// One row of the wire's view: a run of bytes in one direction (up to a line end, a pause, a change
// of direction or any other event), or one event of its own (a line change, a note, an alarm).
// A run of bytes is [start, end): from offset startOffset of event startSeq to offset endOffset
// (exclusive) of event endSeq.
struct WireRow {
    enum class Kind : quint8 { Received, Sent, Line, Note, Alarm };

    Kind kind = Kind::Note;
    quint8 tapeCode = 0;   // the transfer's tape code when the row began
    bool punching = false; // a PUNCH ran when the row began
    qint64 startSeq = 0;
    qint64 endSeq = 0;
    qint32 startOffset = 0;
    qint32 endOffset = 0;
    qint64 timeUs = 0; // the first event's time
    qint64 baseUs = 0; // the start of the transfer it belongs to (or of the recording)

    bool isData() const { return kind == Kind::Received || kind == Kind::Sent; }
};
