#pragma once

#include "wire/WireEvent.h"

#include <QtGlobal>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

// The recorded events, most recent last, in memory of a fixed size: a ring of equal blocks, each
// holding whole events (a 16-byte header and the payload) from its start and a table of their
// places from its end. When the blocks are full, the oldest block is reused and its events are
// dropped and counted. The memory never exceeds the limit it was given.
class WireRing {
public:
    static constexpr qint64 kDefaultLimitBytes = 4000000;
    static constexpr int kHeaderBytes = 16;
    // An event carries at most this much payload; the recorder splits larger blocks.
    static constexpr int kMaxPayloadBytes = 16384;

    explicit WireRing(qint64 limitBytes = kDefaultLimitBytes);
    WireRing(const WireRing&) = delete;
    WireRing& operator=(const WireRing&) = delete;
    ~WireRing();

    // Sets the limit and empties the ring (the numbering goes on).
    void setLimit(qint64 limitBytes);
    qint64 limitBytes() const { return m_limitBytes; }
    // The memory the blocks take now; never above the limit.
    qint64 memoryBytes() const { return qint64(m_blocks.size() + m_spare.size()) * m_blockBytes; }
    int blockBytes() const { return m_blockBytes; }
    // The most payload one event can carry (kMaxPayloadBytes, less in a small ring).
    int maxPayloadBytes() const;

    // Adds an event and returns its number. size is cut to maxPayloadBytes().
    qint64 append(qint64 timeUs, WireEventKind kind, quint8 flags, quint32 aux, const char* data,
                  qint32 size);

    // Numbers of the events held: [firstSeq(), endSeq()).
    qint64 firstSeq() const;
    qint64 endSeq() const { return m_nextSeq; }
    qint64 count() const { return endSeq() - firstSeq(); }
    // The event with this number, if the ring still holds it.
    std::optional<WireEvent> event(qint64 seq) const;

    // Events dropped to stay within the limit since the last clear().
    qint64 droppedEvents() const { return m_droppedEvents; }
    // Empties the ring and the dropped count; the numbering goes on.
    void clear();

private:
    struct Block {
        std::unique_ptr<char[]> data;
        qint64 firstSeq = 0;
        int count = 0; // events in the block
        int used = 0;  // bytes from the start taken by events
    };

    int freeBytes(const Block& block) const;
    Block& blockForAppend(int recordBytes);
    const Block* blockHolding(qint64 seq) const;

    qint64 m_limitBytes = kDefaultLimitBytes;
    int m_blockBytes = 65536;
    std::size_t m_maxBlocks = 2;
    std::deque<Block> m_blocks;
    std::vector<std::unique_ptr<char[]>> m_spare; // a dropped block's memory, for the next one
    qint64 m_nextSeq = 0;
    qint64 m_droppedEvents = 0;
};
