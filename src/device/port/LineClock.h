#pragma once

#include <QtGlobal>

// The timing of one direction of a serial line: characters of bitsPerCharacter bits (start, data,
// parity, stop) at baud bits a second cross it one after another, each in bitsPerCharacter / baud
// seconds. A busy period begins when its first character starts (start()); from then on the k-th
// character of the period has crossed at exactly start + k character times, so ticks of any
// length never add up to an error, however long the period runs.
//
// Characters that have crossed and are not yet counted (due()) are the line's credit. It is kept
// up to kMaxCreditMs of the line's time: what a reader that stalled longer did not take is not
// released at once when it comes back (settle() drops it).
//
// Times are nanoseconds of one monotonic clock, passed in: the clock keeps no time of its own,
// which lets a test run it without waiting.
class LineClock {
public:
    static constexpr qint64 kMaxCreditMs = 1000;

    // baud <= 0 or bitsPerCharacter <= 0: the line is not paced (due() is 0). A change while a
    // period runs takes effect at once: the characters counted keep the times they had, the next
    // ones take the new character time.
    void setFrame(qint32 baud, int bitsPerCharacter);
    qint32 baud() const { return m_baud; }
    int bitsPerCharacter() const { return m_bits; }
    bool isPaced() const { return m_baud > 0 && m_bits > 0; }
    // Characters the line carries in one second (the credit kept at most, at least 1).
    qint64 charactersPerSecond() const;

    // A new busy period: its first character starts at startNs.
    void start(qint64 startNs);
    // Characters crossed by nowNs and not counted yet (at most the credit kept).
    qint64 due(qint64 nowNs) const;
    // Characters taken off the line (at most due()).
    void count(qint64 characters);
    // Drops credit beyond the most kept; then at most that much is due at nowNs.
    void settle(qint64 nowNs);
    // When the k-th character after those counted has crossed (k >= 1).
    qint64 crossedNs(qint64 k) const { return timeOf(m_counted + k); }
    // When the last character counted had crossed (the start of the period when none was).
    qint64 lastDoneNs() const { return timeOf(m_counted); }

private:
    // When the k-th character of the period has crossed.
    qint64 timeOf(qint64 k) const;
    qint64 maxCredit() const { return charactersPerSecond() * kMaxCreditMs / 1000; }

    qint32 m_baud = 0;
    int m_bits = 0;
    qint64 m_startNs = 0; // the period's start, moved on by whole seconds of characters
    qint64 m_counted = 0; // characters counted since m_startNs
};
