#include "wire/WireMeasurements.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr unsigned char kDc1 = 0x11;
constexpr unsigned char kDc3 = 0x13;

qint64 CountByte(QByteArrayView bytes, unsigned char byte) {
    return std::count(bytes.begin(), bytes.end(), char(byte));
}

// A received byte of the host's flow control while Kavro punches: in ISO after taking off the
// parity bit (DC3 arrives as 93h), in ASCII and EIA as it is (EIA has no code for DC1 and DC3;
// the raw bytes 11h and 13h stand for them while a punch runs).
int HostFlowByte(unsigned char byte, int tapeCode) {
    const unsigned char value = tapeCode == 1 ? (byte & 0x7F) : byte;
    return value == kDc1 || value == kDc3 ? value : 0;
}

} // namespace

qint64 WireMeasurements::pauseGapUs() const {
    return qMax(kMinPauseGapUs, kPauseGapCharacters * m_setup.characterTimeUs());
}

bool WireMeasurements::punching() const {
    return m_stats.running && m_setup.transfer == WireSetup::Transfer::Punch;
}

// While a transfer runs only the tolerance changes: its tape code, frame and handshake are those
// it started with.
void WireMeasurements::setSetup(const WireSetup& setup) {
    if (m_stats.running) {
        m_setup.overrunLimit = setup.overrunLimit;
    } else {
        const WireSetup::Transfer transfer = m_setup.transfer;
        m_setup = setup;
        m_setup.transfer = transfer;
    }
    m_stats.setup.overrunLimit = m_setup.overrunLimit;
}

void WireMeasurements::beginTransfer(const WireSetup& setup, qint64 timeUs) {
    settle(timeUs);
    while (!m_openHolds.empty())
        closeHold(m_openHolds.size() - 1, timeUs);
    closeReactions(true);
    const bool kavroHolds = m_kavroHolds;
    const bool hostHolds = m_hostHolds;
    m_setup = setup;
    m_stats = WireStats{};
    m_stats.setup = setup;
    m_stats.running = true;
    m_stats.startUs = timeUs;
    const int code = setup.tapeCode;
    if (setup.transfer == WireSetup::Transfer::Read &&
        ((code == 1 && setup.dataBits == 8) || code == 2))
        m_stats.parityErrors = 0;
    m_holdsStored = 0;
    m_reactionsStored = 0;
    m_holdsFirstKept = 0;
    m_reactionsFirstKept = 0;
    m_lastDataUs = -1;
    m_heldTotalUs = 0;
    m_heldAtLastDataUs = 0;
    m_heldSinceUs = -1;
    m_kavroHolds = false;
    m_hostHolds = false;
    // A hold from before goes on until it is released: its time counts from now.
    m_kavroHolds = kavroHolds && setup.transfer == WireSetup::Transfer::Read;
    m_hostHolds = hostHolds && setup.transfer == WireSetup::Transfer::Punch;
    if (m_kavroHolds || m_hostHolds)
        m_heldSinceUs = timeUs;
}

void WireMeasurements::endTransfer(const QString& reason, qint64 timeUs) {
    if (!m_stats.running)
        return;
    m_stats.running = false;
    m_stats.endUs = timeUs;
    m_stats.endReason = reason;
}

void WireMeasurements::add(const WireEvent& e) {
    settle(e.timeUs);
    switch (e.kind) {
    case WireEventKind::Received:
        onReceived(e);
        break;
    case WireEventKind::Sent:
        onSent(e);
        break;
    case WireEventKind::Rts:
        onRts(e);
        break;
    case WireEventKind::ModemInputs:
        onModemInputs(e);
        break;
    case WireEventKind::Purged:
    case WireEventKind::Closed:
    case WireEventKind::Lost:
        // The bytes under way are gone: they will never be recorded.
        for (OpenHold& open : m_openHolds)
            open.pendingLeft = 0;
        for (OpenReaction& open : m_openReactions)
            open.pendingLeft = 0;
        break;
    default:
        break;
    }
}

void WireMeasurements::onReceived(const WireEvent& e) {
    const QByteArrayView bytes = e.bytes();
    const qint64 n = bytes.size();
    if (n > 0)
        m_lastReceivedUs = e.timeUs;
    if (m_stats.running) {
        m_stats.bytesReceived += n;
        m_stats.linesReceived += CountByte(bytes, m_setup.lineEndByte());
        if (m_stats.parityErrors >= 0) {
            for (const char c : bytes) {
                const auto b = static_cast<unsigned char>(c);
                const bool odd = std::popcount(b) % 2 == 1;
                if (m_setup.tapeCode == 1 ? odd : (b != 0 && !odd))
                    ++m_stats.parityErrors;
            }
        }
        if (m_setup.transfer == WireSetup::Transfer::Read)
            noteData(e.timeUs);
    }
    // Kavro's holds: the bytes under way at the signal first, the rest counts.
    for (OpenHold& open : m_openHolds) {
        if (!open.hold.isKavros())
            continue;
        const qint64 under = qMin(open.pendingLeft, n);
        open.pendingLeft -= under;
        if (n > under) {
            open.hold.characters += n - under;
            open.longestGapUs = qMax(open.longestGapUs, e.timeUs - open.lastUs);
            open.lastUs = e.timeUs;
            // The most so far shows at once; the alarm waits for the hold's end.
            m_stats.maxOverrun = qMax(m_stats.maxOverrun, open.hold.characters);
            if (open.hold.source == WireHold::Source::RtsOff)
                m_stats.maxAfterRtsOff = qMax(m_stats.maxAfterRtsOff, open.hold.characters);
            storeHold(open.hold, open.index);
        }
    }
    for (OpenReaction& open : m_openReactions) {
        const qint64 under = qMin(open.pendingLeft, n);
        open.pendingLeft -= under;
        if (n > under && open.reaction.reactionUs < 0)
            open.reaction.reactionUs = e.timeUs - open.reaction.atUs;
    }
    closeReactions(false);
    // The host's flow control while Kavro punches (Xon/Xoff).
    if (punching() && m_setup.flow == WireSetup::Flow::XonXoff) {
        for (const char c : bytes) {
            const int flow = HostFlowByte(static_cast<unsigned char>(c), m_setup.tapeCode);
            if (flow == kDc3) {
                openHold(WireHold::Source::HostDc3, e, 0);
            } else if (flow == kDc1) {
                releaseHolds(WireHold::Source::HostDc3, e.timeUs);
            }
        }
    }
}

void WireMeasurements::onSent(const WireEvent& e) {
    const QByteArrayView bytes = e.bytes();
    if (e.has(WireFlag::Signal) && bytes.size() == 1) {
        // In ISO a control (FANUC) may send its DC3 with the parity bit (93h).
        const auto sent = static_cast<unsigned char>(bytes.at(0));
        const unsigned char byte = m_setup.tapeCode == 1 ? (sent & 0x7F) : sent;
        if (m_setup.flow == WireSetup::Flow::XonXoff) {
            if (byte == kDc3) {
                openHold(WireHold::Source::Dc3, e, e.aux);
            } else if (byte == kDc1) {
                const std::optional<WireHold::End> released =
                    releaseHolds(WireHold::Source::Dc3, e.timeUs);
                if (hostStopped(released, e.timeUs))
                    openReaction(WireReaction::Source::Dc1, e, e.aux);
                else
                    closeReactions(true);
            }
        }
    }
    if (m_stats.running) {
        m_stats.bytesSent += bytes.size();
        if (!e.has(WireFlag::Signal)) {
            m_stats.linesSent += CountByte(bytes, m_setup.lineEndByte());
            if (m_setup.transfer == WireSetup::Transfer::Punch)
                noteData(e.timeUs);
        }
    }
    for (OpenHold& open : m_openHolds) {
        if (!open.hold.isKavros() && !bytes.isEmpty()) {
            open.hold.characters += bytes.size();
            open.longestGapUs = qMax(open.longestGapUs, e.timeUs - open.lastUs);
            open.lastUs = e.timeUs;
            m_stats.maxAfterHostHold = qMax(m_stats.maxAfterHostHold, open.hold.characters);
            storeHold(open.hold, open.index);
        }
    }
}

void WireMeasurements::onRts(const WireEvent& e) {
    if (e.has(WireFlag::Refused) || m_setup.flow != WireSetup::Flow::RtsCts)
        return;
    if (e.has(WireFlag::On)) {
        const std::optional<WireHold::End> released =
            releaseHolds(WireHold::Source::RtsOff, e.timeUs);
        if (hostStopped(released, e.timeUs))
            openReaction(WireReaction::Source::RtsOn, e, e.aux);
        else
            closeReactions(true);
    } else {
        openHold(WireHold::Source::RtsOff, e, e.aux);
    }
}

void WireMeasurements::onModemInputs(const WireEvent& e) {
    const bool cts = (e.aux & WireModemBit::Cts) != 0;
    const bool changed = cts != m_lastCts;
    m_lastCts = cts;
    if (!changed || !punching() || m_setup.flow != WireSetup::Flow::RtsCts)
        return;
    if (cts)
        releaseHolds(WireHold::Source::HostCtsOff, e.timeUs);
    else
        openHold(WireHold::Source::HostCtsOff, e, 0);
}

void WireMeasurements::openHold(WireHold::Source source, const WireEvent& e, qint64 pending) {
    for (std::size_t i = m_openHolds.size(); i-- > 0;) {
        if (m_openHolds[i].hold.source == source)
            closeHold(i, e.timeUs);
    }
    OpenHold open;
    open.hold.source = source;
    open.hold.seq = e.seq;
    open.hold.atUs = e.timeUs;
    open.pendingLeft = pending;
    open.lastUs = e.timeUs;
    open.index = m_holdsStored++;
    m_openHolds.push_back(open);
    storeHold(open.hold, open.index);
    if (open.hold.isKavros()) {
        ++m_stats.holds;
        if (source == WireHold::Source::RtsOff)
            ++m_stats.rtsHolds;
        countHeld(true, e.timeUs);
        m_kavroHolds = true;
        closeReactions(true); // a hold before the first character: the host did not react
    } else {
        ++m_stats.hostHolds;
        m_hostHolds = true;
        countHeld(true, e.timeUs);
    }
}

std::optional<WireHold::End> WireMeasurements::releaseHolds(WireHold::Source source,
                                                            qint64 timeUs) {
    std::optional<WireHold::End> kavrosEnd;
    for (std::size_t i = m_openHolds.size(); i-- > 0;) {
        if (m_openHolds[i].hold.source != source)
            continue;
        const bool kavros = m_openHolds[i].hold.isKavros();
        const WireHold::End end = closeHold(i, timeUs);
        if (kavros && !kavrosEnd)
            kavrosEnd = end;
    }
    const bool kavros = source == WireHold::Source::Dc3 || source == WireHold::Source::RtsOff;
    if (kavros)
        m_kavroHolds = false;
    else
        m_hostHolds = false;
    countHeld(m_kavroHolds || m_hostHolds, timeUs);
    return kavrosEnd;
}

WireHold::End WireMeasurements::verdict(const OpenHold& open, qint64 endUs) const {
    const WireHold& hold = open.hold;
    const qint64 gap = pauseGapUs();
    const bool withinTolerance = !hold.isKavros() || hold.characters <= m_setup.overrunLimit;
    if (hold.characters == 0)
        return endUs - hold.atUs >= gap ? WireHold::End::Paused : WireHold::End::TooShort;
    const qint64 silence = endUs - open.lastUs;
    if (silence >= gap && silence > kStopGapFactor * open.longestGapUs)
        return withinTolerance ? WireHold::End::Paused : WireHold::End::Late;
    if (withinTolerance && endUs - hold.atUs < gap)
        return WireHold::End::TooShort;
    return WireHold::End::NotPaused;
}

bool WireMeasurements::hostStopped(std::optional<WireHold::End> releasedHold, qint64 timeUs) const {
    if (releasedHold)
        return *releasedHold == WireHold::End::Paused || *releasedHold == WireHold::End::Late;
    return m_lastReceivedUs < 0 || timeUs - m_lastReceivedUs >= pauseGapUs();
}

WireHold::End WireMeasurements::closeHold(std::size_t openIndex, qint64 timeUs) {
    OpenHold open = m_openHolds[openIndex];
    m_openHolds.erase(m_openHolds.begin() + std::ptrdiff_t(openIndex));
    WireHold& hold = open.hold;
    hold.endUs = timeUs;
    hold.end = verdict(open, timeUs);
    if (hold.stopped())
        hold.pauseUs = hold.characters == 0 ? 0 : open.lastUs - hold.atUs;
    if (hold.isKavros()) {
        m_stats.maxOverrun = qMax(m_stats.maxOverrun, hold.characters);
        if (hold.source == WireHold::Source::RtsOff)
            m_stats.maxAfterRtsOff = qMax(m_stats.maxAfterRtsOff, hold.characters);
        switch (hold.end) {
        case WireHold::End::Paused:
            ++m_stats.pausedHolds;
            m_stats.longestPauseUs = qMax(m_stats.longestPauseUs, hold.pauseUs);
            break;
        case WireHold::End::Late:
            ++m_stats.lateHolds;
            break;
        case WireHold::End::NotPaused:
            ++m_stats.ignoredHolds;
            break;
        case WireHold::End::TooShort:
            ++m_stats.shortHolds;
            break;
        case WireHold::End::Open:
            break;
        }
        if (hold.characters > m_setup.overrunLimit) {
            hold.overLimit = true;
            ++m_stats.overrunsOverLimit;
            m_alarms.push_back(hold);
        }
    } else {
        m_stats.maxAfterHostHold = qMax(m_stats.maxAfterHostHold, hold.characters);
    }
    storeHold(hold, open.index);
    return hold.end;
}

void WireMeasurements::openReaction(WireReaction::Source source, const WireEvent& e,
                                    qint64 pending) {
    closeReactions(true);
    OpenReaction open;
    open.reaction.source = source;
    open.reaction.seq = e.seq;
    open.reaction.atUs = e.timeUs;
    open.pendingLeft = pending;
    open.index = m_reactionsStored++;
    m_openReactions.push_back(open);
    storeReaction(open.reaction, open.index);
}

// Reactions end at their first character, or without one when a hold or the next release comes
// (all: every open one, else those that have their character).
void WireMeasurements::closeReactions(bool all) {
    for (std::size_t i = m_openReactions.size(); i-- > 0;) {
        OpenReaction open = m_openReactions[i];
        const bool reacted = open.reaction.reactionUs >= 0;
        if (!reacted && !all)
            continue;
        m_openReactions.erase(m_openReactions.begin() + std::ptrdiff_t(i));
        open.reaction.open = false;
        if (reacted) {
            const qint64 us = open.reaction.reactionUs;
            ++m_stats.reactions;
            m_stats.reactionSumUs += us;
            m_stats.longestReactionUs = qMax(m_stats.longestReactionUs, us);
            m_stats.shortestReactionUs =
                m_stats.shortestReactionUs < 0 ? us : qMin(m_stats.shortestReactionUs, us);
        }
        storeReaction(open.reaction, open.index);
    }
}

namespace {

// Keeps the most recent entries: [firstKept, firstKept + recent.size()) by their index.
template <class Entry>
void Store(std::deque<Entry>& recent, std::size_t& firstKept, const Entry& entry,
           std::size_t index) {
    if (index == firstKept + recent.size()) {
        recent.push_back(entry);
        if (recent.size() > WireStats::kRecentEntries) {
            recent.pop_front();
            ++firstKept;
        }
    } else if (index >= firstKept && index < firstKept + recent.size()) {
        recent[index - firstKept] = entry;
    }
}

} // namespace

void WireMeasurements::storeHold(const WireHold& hold, std::size_t index) {
    Store(m_stats.recentHolds, m_holdsFirstKept, hold, index);
}

void WireMeasurements::storeReaction(const WireReaction& reaction, std::size_t index) {
    Store(m_stats.recentReactions, m_reactionsFirstKept, reaction, index);
}

void WireMeasurements::countHeld(bool held, qint64 timeUs) {
    if (held && m_heldSinceUs < 0) {
        m_heldSinceUs = timeUs;
    } else if (!held && m_heldSinceUs >= 0) {
        m_heldTotalUs += qMax<qint64>(0, timeUs - m_heldSinceUs);
        m_heldSinceUs = -1;
    }
}

qint64 WireMeasurements::heldTotalUs(qint64 timeUs) const {
    return m_heldTotalUs + (m_heldSinceUs >= 0 ? qMax<qint64>(0, timeUs - m_heldSinceUs) : 0);
}

// A gap between two data bytes of the transfer, less the time a hold was on within it.
void WireMeasurements::noteData(qint64 timeUs) {
    if (m_stats.firstDataUs < 0)
        m_stats.firstDataUs = timeUs;
    m_stats.lastDataUs = timeUs;
    const qint64 held = heldTotalUs(timeUs);
    if (m_lastDataUs >= 0) {
        const qint64 idle = (timeUs - m_lastDataUs) - (held - m_heldAtLastDataUs);
        if (idle > WireStats::kIdleGapUs) {
            ++m_stats.idleGaps;
            m_stats.longestIdleUs = qMax(m_stats.longestIdleUs, idle);
        }
    }
    m_lastDataUs = timeUs;
    m_heldAtLastDataUs = held;
}

void WireMeasurements::settle(qint64 nowUs) {
    for (std::size_t i = m_openHolds.size(); i-- > 0;) {
        if (nowUs - m_openHolds[i].lastUs >= kHoldSettleUs && m_openHolds[i].pendingLeft == 0)
            closeHold(i, nowUs);
    }
}

qint64 WireMeasurements::nextSettleUs() const {
    qint64 next = -1;
    for (const OpenHold& open : m_openHolds) {
        const qint64 at = open.lastUs + kHoldSettleUs;
        next = next < 0 ? at : qMin(next, at);
    }
    return next;
}
