#include "check/CheckTimeline.h"

#include "wire/WireRing.h"
#include "wire/WireStats.h"
#include "wire/WireSummary.h"

#include <algorithm>

namespace {

QString SignalName(unsigned char byte) {
    switch (byte & 0x7F) {
    case 0x11:
        return QStringLiteral("DC1");
    case 0x12:
        return QStringLiteral("DC2");
    case 0x13:
        return QStringLiteral("DC3");
    case 0x14:
        return QStringLiteral("DC4");
    case 0x03:
        return QStringLiteral("ETX");
    case 0x04:
        return QStringLiteral("EOT");
    default:
        break;
    }
    return QStringLiteral("0x%1").arg(byte, 2, 16, QLatin1Char('0'));
}

} // namespace

CheckTimeline CheckTimeline::fromRing(const WireRing& ring, qint64 fromSeq, qint64 toSeq,
                                      qint64 startUs, qint64 endUs) {
    CheckTimeline t;
    t.durationUs = std::max<qint64>(1, endUs - startUs);
    t.slices.resize(kSlices);
    for (int i = 0; i < kSlices; ++i)
        t.slices[i].atUs = t.durationUs * i / kSlices;
    const auto sliceOf = [&t](qint64 atUs) {
        return static_cast<int>(std::clamp<qint64>(atUs * kSlices / t.durationUs, 0, kSlices - 1));
    };
    for (qint64 seq = std::max(fromSeq, ring.firstSeq()); seq < toSeq; ++seq) {
        const std::optional<WireEvent> e = ring.event(seq);
        if (!e)
            continue;
        const qint64 at = e->timeUs - startUs;
        switch (e->kind) {
        case WireEventKind::Received:
            t.slices[sliceOf(at)].received += e->size;
            for (int i = 0; i < e->size; ++i) {
                const auto byte = static_cast<unsigned char>(e->data[i]);
                const unsigned char plain = byte & 0x7F;
                if (plain == 0x11 || plain == 0x13)
                    t.marks.append({at, SignalName(byte), true});
            }
            break;
        case WireEventKind::Sent:
            if (e->has(WireFlag::Signal) && e->size == 1)
                t.marks.append({at, SignalName(static_cast<unsigned char>(e->data[0])), false});
            else
                t.slices[sliceOf(at)].sent += e->size;
            break;
        case WireEventKind::Rts:
            t.marks.append(
                {at, e->has(WireFlag::On) ? QStringLiteral("RTS on") : QStringLiteral("RTS off"),
                 false});
            break;
        case WireEventKind::TransferStarted:
            t.marks.append({at, QStringLiteral("start"), false});
            break;
        case WireEventKind::TransferEnded:
            t.marks.append(
                {at, QStringLiteral("end: ") + QString::fromUtf8(e->bytes().toByteArray()), false});
            break;
        default:
            break;
        }
    }
    return t;
}

void CheckTimeline::addHolds(const WireStats& stats, qint64 startUs, qint64 endUs) {
    for (const WireHold& h : stats.recentHolds) {
        if (h.atUs < startUs || h.atUs > endUs)
            continue;
        Hold hold;
        hold.atUs = h.atUs - startUs;
        hold.endUs = (h.endUs >= 0 ? h.endUs : endUs) - startUs;
        hold.characters = h.characters;
        hold.fromHost = !h.isKavros();
        hold.overLimit = h.overLimit;
        hold.verdict = WireSummary::holdEnd(h);
        holds.append(hold);
    }
}
