// The timing of one direction of an emulated line, on a clock the test moves by hand.

#include "device/port/LineClock.h"

#include <gtest/gtest.h>

namespace {

constexpr qint64 kMs = 1000000;
constexpr qint64 kSecond = 1000 * kMs;

// A period that starts at 5 s, as the clock's times need not start at 0.
LineClock Started(qint32 baud, int bits) {
    LineClock line;
    line.setFrame(baud, bits);
    line.start(5 * kSecond);
    return line;
}

} // namespace

// Each character crosses a whole frame time after the one before: not a nanosecond sooner.
TEST(LineClock, ACharacterHasCrossedWhenItsLastBitHas) {
    struct Case {
        qint32 baud;
        int bits;
        qint64 characterNs; // rounded up
    };
    for (const Case& c : {Case{9600, 10, 1041667}, Case{115200, 10, 86806}, Case{1200, 11, 9166667},
                          Case{115200, 11, 95487}}) {
        SCOPED_TRACE(testing::Message() << c.baud << " baud, " << c.bits << " bits");
        LineClock line = Started(c.baud, c.bits);
        const qint64 t0 = 5 * kSecond;
        EXPECT_EQ(line.due(t0), 0);
        EXPECT_EQ(line.due(t0 + c.characterNs - 1), 0);
        EXPECT_EQ(line.due(t0 + c.characterNs), 1);
        EXPECT_EQ(line.crossedNs(1), t0 + c.characterNs);
        EXPECT_EQ(line.crossedNs(3), t0 + (3 * c.bits * kSecond + c.baud - 1) / c.baud);
        EXPECT_EQ(line.due(t0 + 3 * c.characterNs), 3);
        line.count(2);
        EXPECT_EQ(line.due(t0 + 3 * c.characterNs), 1);
        EXPECT_EQ(line.lastDoneNs(), t0 + (2 * c.bits * kSecond + c.baud - 1) / c.baud);
    }
}

// Ticks of any length, late or early, never add up to an error: after ten seconds of 1 ms ticks
// (and some odd ones) exactly the characters ten seconds hold have crossed.
TEST(LineClock, TicksDoNotAddUpToAnError) {
    for (const qint32 baud : {1200, 9600, 115200}) {
        for (const int bits : {10, 11}) {
            SCOPED_TRACE(testing::Message() << baud << " baud, " << bits << " bits");
            LineClock line = Started(baud, bits);
            qint64 taken = 0;
            qint64 now = 5 * kSecond;
            for (int tick = 0; now < 15 * kSecond; ++tick) {
                now = qMin(15 * kSecond, now + kMs + (tick % 7 == 0 ? 313 : 0));
                const qint64 due = line.due(now);
                line.count(due);
                taken += due;
            }
            EXPECT_EQ(taken, 10LL * baud / bits);
            EXPECT_EQ(line.due(now), 0);
        }
    }
}

// A reader that stalls keeps at most one second of the line's characters.
TEST(LineClock, CreditIsKeptForOneSecondAtMost) {
    LineClock line = Started(9600, 10);
    EXPECT_EQ(line.charactersPerSecond(), 960);
    const qint64 late = 5 * kSecond + 60 * kSecond;
    EXPECT_EQ(line.due(late), 960);
    line.settle(late);
    EXPECT_EQ(line.due(late), 960);
    line.count(960);
    EXPECT_EQ(line.due(late), 0);
    EXPECT_EQ(line.due(late + 1041667), 1) << "the next character a frame time later";
    // Credit within the most kept is left alone.
    LineClock busy = Started(9600, 10);
    busy.settle(5 * kSecond + 500 * kMs);
    EXPECT_EQ(busy.due(5 * kSecond + 500 * kMs), 480);
}

// A change of rate or frame takes effect from the last character counted.
TEST(LineClock, ANewFrameTakesEffectAtOnce) {
    LineClock line = Started(9600, 10);
    const qint64 t0 = 5 * kSecond;
    line.count(line.due(t0 + 10 * kMs)); // 9 characters, the last done at 9.375 ms
    ASSERT_EQ(line.lastDoneNs(), t0 + 9375000);
    line.setFrame(1200, 11);
    EXPECT_EQ(line.due(t0 + 9375000 + 9166666), 0);
    EXPECT_EQ(line.due(t0 + 9375000 + 9166667), 1);
    EXPECT_EQ(line.bitsPerCharacter(), 11);
}

TEST(LineClock, AnUnsetRateReleasesNothing) {
    LineClock line;
    line.start(0);
    EXPECT_FALSE(line.isPaced());
    EXPECT_EQ(line.due(kSecond), 0);
    EXPECT_EQ(line.charactersPerSecond(), 0);
}
