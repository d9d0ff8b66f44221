#include "wire/WireRing.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kSlotBytes = 2; // a block's table holds 16-bit places
constexpr int kLargestBlock = 65536;
constexpr int kSmallestBlock = 1024;
constexpr int kBlocksAtLeast = 16; // small limits still get this many blocks

struct Header {
    qint64 timeUs;
    quint32 aux;
    quint16 size;
    quint8 kind;
    quint8 flags;
};
static_assert(sizeof(Header) == WireRing::kHeaderBytes);

int RecordBytes(int payload) {
    // Headers stay 8-byte aligned.
    return (WireRing::kHeaderBytes + payload + 7) & ~7;
}

} // namespace

WireRing::WireRing(qint64 limitBytes) {
    setLimit(limitBytes);
}

WireRing::~WireRing() = default;

// Blocks of 64 KiB, or smaller ones for a small limit so that dropping one block drops only a
// part of what is held; at least two blocks, and never more memory than the limit.
void WireRing::setLimit(qint64 limitBytes) {
    m_limitBytes = qMax<qint64>(limitBytes, 2 * kSmallestBlock);
    const qint64 perBlock =
        qBound(qint64(kSmallestBlock), m_limitBytes / kBlocksAtLeast, qint64(kLargestBlock));
    m_blockBytes = int(perBlock & ~qint64(7));
    m_maxBlocks = std::size_t(qMax<qint64>(2, m_limitBytes / m_blockBytes));
    if (qint64(m_maxBlocks) * m_blockBytes > m_limitBytes && m_maxBlocks > 2)
        --m_maxBlocks;
    m_blocks.clear();
    m_spare.clear();
    m_droppedEvents = 0;
}

qint64 WireRing::firstSeq() const {
    return m_blocks.empty() ? m_nextSeq : m_blocks.front().firstSeq;
}

int WireRing::maxPayloadBytes() const {
    // The largest record that fits into an empty block, with its place in the table.
    return qMin(kMaxPayloadBytes, ((m_blockBytes - kSlotBytes) & ~7) - kHeaderBytes);
}

int WireRing::freeBytes(const Block& block) const {
    return m_blockBytes - block.used - (block.count + 1) * kSlotBytes;
}

WireRing::Block& WireRing::blockForAppend(int recordBytes) {
    if (!m_blocks.empty() && freeBytes(m_blocks.back()) >= recordBytes)
        return m_blocks.back();
    Block block;
    if (m_blocks.size() >= m_maxBlocks) {
        m_droppedEvents += m_blocks.front().count;
        block.data = std::move(m_blocks.front().data);
        m_blocks.pop_front();
    } else if (!m_spare.empty()) {
        block.data = std::move(m_spare.back());
        m_spare.pop_back();
    } else {
        block.data = std::make_unique<char[]>(std::size_t(m_blockBytes));
    }
    block.firstSeq = m_nextSeq;
    m_blocks.push_back(std::move(block));
    return m_blocks.back();
}

qint64 WireRing::append(qint64 timeUs, WireEventKind kind, quint8 flags, quint32 aux,
                        const char* data, qint32 size) {
    const int payload = int(qBound<qint32>(0, size, maxPayloadBytes()));
    const int recordBytes = RecordBytes(payload);
    Block& block = blockForAppend(recordBytes);
    char* at = block.data.get() + block.used;
    const Header header{timeUs, aux, quint16(payload), quint8(kind), flags};
    std::memcpy(at, &header, sizeof header);
    if (payload > 0)
        std::memcpy(at + kHeaderBytes, data, std::size_t(payload));
    const quint16 place = quint16(block.used / 8); // places count 8-byte units
    std::memcpy(block.data.get() + m_blockBytes - (block.count + 1) * kSlotBytes, &place,
                kSlotBytes);
    block.used += recordBytes;
    ++block.count;
    return m_nextSeq++;
}

const WireRing::Block* WireRing::blockHolding(qint64 seq) const {
    if (seq < firstSeq() || seq >= m_nextSeq)
        return nullptr;
    // The last block whose first event is at or before seq.
    auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), seq,
                               [](qint64 s, const Block& b) { return s < b.firstSeq; });
    return &*std::prev(it);
}

std::optional<WireEvent> WireRing::event(qint64 seq) const {
    const Block* block = blockHolding(seq);
    if (!block)
        return std::nullopt;
    const int index = int(seq - block->firstSeq);
    quint16 place = 0;
    std::memcpy(&place, block->data.get() + m_blockBytes - (index + 1) * kSlotBytes, kSlotBytes);
    const char* at = block->data.get() + int(place) * 8;
    Header header{};
    std::memcpy(&header, at, sizeof header);
    WireEvent e;
    e.seq = seq;
    e.timeUs = header.timeUs;
    e.kind = WireEventKind(header.kind);
    e.flags = header.flags;
    e.aux = header.aux;
    e.data = at + kHeaderBytes;
    e.size = header.size;
    return e;
}

void WireRing::clear() {
    for (Block& block : m_blocks)
        m_spare.push_back(std::move(block.data));
    m_blocks.clear();
    m_droppedEvents = 0;
}
