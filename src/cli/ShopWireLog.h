#pragma once

#include <QJsonObject>

class WireRecorder;

// A machine's wire log as the HTTP API gives it: the rows the wire monitor shows (WireRowBuilder,
// WireText), those that begin at event number `since` or later, at most maxRows of them, as
//   {"first": F, "next": N, "rows": [{"seq", "offset", "time", "direction", "text", "hex"}, ...]}
// A row begins at byte offset of event seq (one event may hold several rows). first is the oldest
// event the ring still holds; next is what to ask for next time. A row that may still grow (the
// last one) comes again, grown, from next, and so may the rows before it in its event: a reader
// replaces the row of the same seq and offset. The rows are built from the ring's oldest event so
// that each knows its transfer's tape code; what is built is bounded by maxRows.
class ShopWireLog {
public:
    static constexpr int kMaxRows = 2000;

    static QJsonObject json(const WireRecorder& recorder, qint64 since, int maxRows = kMaxRows);
};
