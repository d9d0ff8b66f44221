#include "wire/WireRowBuilder.h"

#include "wire/WireMeasurements.h"

#include <cstring>

qint64 WireRowBuilder::pauseGapUs() const {
    return qMax(WireMeasurements::kMinPauseGapUs,
                WireMeasurements::kPauseGapCharacters * m_context.setup.characterTimeUs());
}

void WireRowBuilder::add(const WireEvent& e) {
    m_nextSeq = e.seq + 1;
    if (m_context.baseUs < 0)
        m_context.baseUs = e.timeUs;
    switch (e.kind) {
    case WireEventKind::Received:
        addBytes(e, WireRow::Kind::Received);
        return;
    case WireEventKind::Sent:
        addBytes(e, WireRow::Kind::Sent);
        return;
    case WireEventKind::Rts:
    case WireEventKind::Dtr:
    case WireEventKind::ModemInputs:
    case WireEventKind::NoModemLines:
        addSingle(e, WireRow::Kind::Line);
        return;
    case WireEventKind::TransferStarted:
        if (const auto setup = WireSetup::decode(QByteArray(e.data, e.size))) {
            m_context.setup = *setup;
            m_context.punching = setup->transfer == WireSetup::Transfer::Punch;
        }
        m_context.transferSeen = true;
        m_context.baseUs = e.timeUs;
        addSingle(e, WireRow::Kind::Note);
        return;
    case WireEventKind::TransferEnded:
        addSingle(e, WireRow::Kind::Note);
        m_context.punching = false;
        return;
    case WireEventKind::Alarm:
        addSingle(e, WireRow::Kind::Alarm);
        return;
    default:
        addSingle(e, WireRow::Kind::Note);
        return;
    }
}

void WireRowBuilder::addSingle(const WireEvent& e, WireRow::Kind kind) {
    m_open = false;
    WireRow row;
    row.kind = kind;
    row.tapeCode = quint8(m_context.setup.tapeCode);
    row.punching = m_context.punching;
    row.startSeq = row.endSeq = e.seq;
    row.startOffset = 0;
    row.endOffset = e.size;
    row.timeUs = e.timeUs;
    row.baseUs = m_context.baseUs;
    m_rows.push_back(row);
}

void WireRowBuilder::addBytes(const WireEvent& e, WireRow::Kind kind) {
    if (m_open &&
        (m_rows.empty() || m_rows.back().kind != kind || e.timeUs - m_lastByteUs >= pauseGapUs()))
        m_open = false;
    m_lastByteUs = e.timeUs;
    const char lineEnd = char(m_context.setup.lineEndByte());
    qint32 at = 0;
    while (at < e.size) {
        if (!m_open) {
            WireRow row;
            row.kind = kind;
            row.tapeCode = quint8(m_context.setup.tapeCode);
            row.punching = m_context.punching;
            row.startSeq = row.endSeq = e.seq;
            row.startOffset = row.endOffset = at;
            row.timeUs = e.timeUs;
            row.baseUs = m_context.baseUs;
            m_rows.push_back(row);
            m_open = true;
            m_openBytes = 0;
        }
        WireRow& row = m_rows.back();
        const qint32 most = qMin(e.size - at, kMaxRowBytes - m_openBytes);
        const void* found = std::memchr(e.data + at, lineEnd, std::size_t(most));
        const qint32 end = found ? qint32(static_cast<const char*>(found) - e.data) + 1 : at + most;
        row.endSeq = e.seq;
        row.endOffset = end;
        m_openBytes += end - at;
        if (found || m_openBytes >= kMaxRowBytes)
            m_open = false;
        at = end;
    }
}

qint64 WireRowBuilder::dropBefore(qint64 seq) {
    qint64 dropped = 0;
    while (!m_rows.empty() && m_rows.front().startSeq < seq) {
        m_rows.pop_front();
        ++dropped;
    }
    if (m_rows.empty())
        m_open = false;
    return dropped;
}

void WireRowBuilder::reset() {
    m_rows.clear();
    m_open = false;
    m_openBytes = 0;
    m_context = Context{};
    m_nextSeq = -1;
}
