// The recorder's ring: its memory never exceeds its limit, the oldest events go first and are
// counted, and what it holds reads back as it was recorded.

#include "wire/WireRing.h"
#include "wire/WireRecorder.h"

#include <gtest/gtest.h>

namespace {

QByteArray Payload(qint64 seq, int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((seq * 31 + i) & 0xff);
    return bytes;
}

struct RingCase {
    const char* name;
    qint64 limit;
    int payload; // bytes per event
    int events;
};

void PrintTo(const RingCase& c, std::ostream* os) {
    *os << c.name;
}

class WireRingBound : public ::testing::TestWithParam<RingCase> {};

} // namespace

TEST_P(WireRingBound, MemoryStaysWithinTheLimitAndDropsAreCounted) {
    const RingCase& c = GetParam();
    WireRing ring(c.limit);
    qint64 highest = 0;
    for (int i = 0; i < c.events; ++i) {
        const QByteArray bytes = Payload(i, c.payload);
        EXPECT_EQ(ring.append(1000 + i, WireEventKind::Received, 0, quint32(i), bytes.constData(),
                              bytes.size()),
                  i);
        highest = qMax(highest, ring.memoryBytes());
    }
    EXPECT_LE(highest, c.limit);
    EXPECT_GT(ring.droppedEvents(), 0) << "the case records more than the ring holds";
    EXPECT_EQ(ring.endSeq(), c.events);
    EXPECT_EQ(ring.firstSeq(), ring.droppedEvents()) << "only the oldest are dropped";
    EXPECT_EQ(ring.count() + ring.droppedEvents(), c.events);
    EXPECT_FALSE(ring.event(ring.firstSeq() - 1));
    EXPECT_FALSE(ring.event(ring.endSeq()));
    // It holds most of what its memory allows (a block is dropped at a time).
    const qint64 perEvent = WireRing::kHeaderBytes + ((c.payload + 7) / 8) * 8 + 2;
    EXPECT_GE(ring.count() * perEvent, c.limit / 2);
    for (const qint64 seq :
         {ring.firstSeq(), (ring.firstSeq() + ring.endSeq()) / 2, ring.endSeq() - 1}) {
        const std::optional<WireEvent> e = ring.event(seq);
        ASSERT_TRUE(e) << seq;
        EXPECT_EQ(e->seq, seq);
        EXPECT_EQ(e->timeUs, 1000 + seq);
        EXPECT_EQ(e->aux, quint32(seq));
        EXPECT_EQ(e->bytes(), QByteArrayView(Payload(seq, c.payload)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, WireRingBound,
    ::testing::Values(RingCase{"Default4MBWithLines", WireRing::kDefaultLimitBytes, 36, 200000},
                      RingCase{"Default4MBWithSignals", WireRing::kDefaultLimitBytes, 1, 400000},
                      RingCase{"Small100kWithBlocks", 100000, 4000, 200},
                      RingCase{"Tiny4k", 4096, 10, 2000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireRing, ClearEmptiesButNumberingGoesOn) {
    WireRing ring(50000);
    for (int i = 0; i < 5000; ++i)
        ring.append(i, WireEventKind::Sent, 0, 0, "x", 1);
    ASSERT_GT(ring.droppedEvents(), 0);
    ring.clear();
    EXPECT_EQ(ring.count(), 0);
    EXPECT_EQ(ring.droppedEvents(), 0);
    EXPECT_LE(ring.memoryBytes(), 50000);
    EXPECT_EQ(ring.append(1, WireEventKind::Sent, 0, 0, "y", 1), 5000);
    EXPECT_EQ(ring.firstSeq(), 5000);
}

// A block larger than an event may carry is recorded whole, in several events of the same time.
TEST(WireRecorder, LargeBlockIsSplitIntoEventsOfTheSameTime) {
    WireRecorder recorder;
    recorder.setClock([] { return qint64(77); });
    const QByteArray block = Payload(3, WireRing::kMaxPayloadBytes * 2 + 5);
    recorder.recordReceived(block.constData(), block.size());
    const WireRing& ring = recorder.ring();
    ASSERT_EQ(ring.count(), 3);
    QByteArray joined;
    for (qint64 seq = ring.firstSeq(); seq < ring.endSeq(); ++seq) {
        EXPECT_EQ(ring.event(seq)->timeUs, 77);
        joined += ring.event(seq)->bytes().toByteArray();
    }
    EXPECT_EQ(joined, block);
    EXPECT_EQ(recorder.stats().bytesReceived, 0) << "no transfer runs";
}
