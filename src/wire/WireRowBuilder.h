#pragma once

#include "wire/WireEvent.h"
#include "wire/WireRow.h"
#include "wire/WireSetup.h"

#include <deque>

// Groups recorded events into rows as they come (in the order of their numbers): consecutive
// bytes in one direction form one row, which ends after a line end of the tape code (LF; in EIA
// the end of block), at a pause (no byte for the longer of 20 ms and 10 character times), after
// kMaxRowBytes, or when an event of another kind or direction comes; every other event is a row
// of its own. The last row may still grow: it is open until something ends it.
class WireRowBuilder {
public:
    static constexpr qint32 kMaxRowBytes = 256;

    // What the events so far say about the bytes that come next.
    struct Context {
        WireSetup setup;           // of the last transfer started (tape code, rate)
        bool punching = false;     // a PUNCH runs
        bool transferSeen = false; // a transfer started at all
        qint64 baseUs = -1;        // its start, or the first event's time
    };

    void add(const WireEvent& event);

    // Rows may be taken from the front; one that leaves the back ends the open row.
    std::deque<WireRow>& rows() { return m_rows; }
    const std::deque<WireRow>& rows() const { return m_rows; }
    // Whether the last row may still grow.
    bool lastRowOpen() const { return m_open; }
    // Ends the open row (nothing more joins it).
    void closeRow() { m_open = false; }
    // Removes the rows that begin before seq from the front; returns how many.
    qint64 dropBefore(qint64 seq);
    // Forgets every row and the context; the next event starts afresh.
    void reset();

    const Context& context() const { return m_context; }
    // The number of the event after the last one added (-1: none yet).
    qint64 nextSeq() const { return m_nextSeq; }

private:
    void addBytes(const WireEvent& e, WireRow::Kind kind);
    void addSingle(const WireEvent& e, WireRow::Kind kind);
    qint64 pauseGapUs() const;

    std::deque<WireRow> m_rows;
    bool m_open = false;
    qint32 m_openBytes = 0;
    qint64 m_lastByteUs = 0;
    Context m_context;
    qint64 m_nextSeq = -1;
};
