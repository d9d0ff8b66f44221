#include "cli/ShopWireLog.h"

#include "wire/WireRecorder.h"
#include "wire/WireRowBuilder.h"
#include "wire/WireText.h"

#include <QJsonArray>
#include <algorithm>

QJsonObject ShopWireLog::json(const WireRecorder& recorder, qint64 since, int maxRows) {
    const WireRing& ring = recorder.ring();
    const qint64 first = ring.firstSeq();
    const qint64 end = ring.endSeq();
    since = std::clamp<qint64>(since, 0, end);
    WireRowBuilder builder;
    std::deque<WireRow>& rows = builder.rows();
    bool cut = false;
    for (qint64 seq = first; seq < end; ++seq) {
        const std::optional<WireEvent> event = ring.event(seq);
        if (!event)
            continue;
        builder.add(*event);
        // Rows before since are only context; the last one may still grow into since.
        while (rows.size() > 1 && rows.front().startSeq < since)
            rows.pop_front();
        if (static_cast<qsizetype>(rows.size()) > maxRows) {
            cut = true;
            break;
        }
    }
    qint64 next = end;
    qsizetype count = static_cast<qsizetype>(rows.size());
    if (count > 0 && (cut || builder.lastRowOpen())) {
        next = rows.back().startSeq;
        if (cut)
            --count; // it may have more events than were added
    }
    QJsonArray out;
    for (qsizetype i = 0; i < count; ++i) {
        const WireRow& row = rows[size_t(i)];
        if (row.startSeq < since || !WireText::rowHeld(ring, row))
            continue;
        QJsonObject o{{QStringLiteral("seq"), row.startSeq},
                      {QStringLiteral("offset"), row.startOffset},
                      {QStringLiteral("time"), WireText::rowTime(row)},
                      {QStringLiteral("direction"), WireText::rowDirection(row)},
                      {QStringLiteral("text"), WireText::rowText(ring, row)}};
        if (row.isData())
            o.insert(QStringLiteral("hex"), WireText::rowHex(ring, row));
        out.append(o);
    }
    return QJsonObject{{QStringLiteral("first"), first},
                       {QStringLiteral("next"), std::max(next, since)},
                       {QStringLiteral("rows"), out}};
}
