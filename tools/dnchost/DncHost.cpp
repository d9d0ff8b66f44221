#include "DncHost.h"

#include "DncProgram.h"

#include "tape/TapeCodes.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr unsigned char kDc1 = 0x11;
constexpr unsigned char kDc3 = 0x13;
constexpr unsigned char kDc4 = 0x14;
constexpr int kHoldPollMs = 10;
constexpr int kReceivePollMs = 50;
constexpr size_t kReadChunkBytes = 4096;

} // namespace

DncHost::DncHost(DncPort& port) : m_port(port), m_start(Clock::now()) {}

double DncHost::secondsSinceStart() const {
    return std::chrono::duration<double>(Clock::now() - m_start).count();
}

void DncHost::trace(Direction direction, unsigned char byte) {
    if (m_trace)
        m_trace(secondsSinceStart(), direction, byte);
}

// DC1, DC3 and DC4 take effect m_reactMs after they came. A DC3 lets m_overrunChars more
// characters go out before the host holds (none when it ignores DC3).
bool DncHost::pumpIncoming(int waitMs) {
    unsigned char buffer[256];
    if (!m_signals.empty()) {
        // Wake up in time for the next signal that falls due.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              m_signals.front().due - Clock::now())
                              .count();
        waitMs = static_cast<int>(std::clamp<long long>(left, 0, waitMs));
    }
    ssize_t n = m_port.readSome(buffer, sizeof buffer, waitMs);
    while (n > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            trace(Direction::FromPeer, buffer[i]);
            // A control's DC1, DC3 and DC4 may come as ISO bytes (DC3 with its parity bit, 93h).
            const unsigned char byte = buffer[i] & 0x7F;
            if (byte == kDc3 || byte == kDc1 || byte == kDc4)
                m_signals.push_back({Clock::now() + std::chrono::milliseconds(m_reactMs), byte});
        }
        n = m_port.readSome(buffer, sizeof buffer, 0);
    }
    actOnSignals();
    return n >= 0;
}

void DncHost::actOnSignals() {
    const auto now = Clock::now();
    while (!m_signals.empty() && m_signals.front().due <= now) {
        const unsigned char byte = m_signals.front().byte;
        m_signals.pop_front();
        if (byte == kDc4) {
            // Before the sending began (RESET, then READ) it stops nothing.
            m_dc4Acted = m_dc4Acted || m_sending;
        } else if (byte == kDc3) {
            if (m_ignoreDc3)
                continue;
            if (!m_held && !m_overrunning) {
                m_overrunning = true;
                m_overrunLeft = m_overrunChars;
            }
        } else {
            m_held = false;
            m_overrunning = false;
            m_dc1Seen = true;
        }
    }
    if (m_overrunning && m_overrunLeft <= 0) {
        m_overrunning = false;
        m_held = true;
    }
}

bool DncHost::ctsNow() {
    const auto now = Clock::now();
    const bool live = m_port.cts();
    if (m_ctsSeen != live) {
        m_ctsSeen = live;
        m_ctsChanges.emplace_back(now + std::chrono::milliseconds(m_reactMs), live);
    }
    while (!m_ctsChanges.empty() && m_ctsChanges.front().first <= now) {
        m_ctsActed = m_ctsChanges.front().second;
        m_ctsChanges.pop_front();
    }
    return m_ctsActed;
}

size_t DncHost::writeAllowance(size_t wanted) const {
    if (m_overrunning)
        return std::min<size_t>(wanted, static_cast<size_t>(std::max<qint64>(0, m_overrunLeft)));
    return wanted;
}

bool DncHost::writeSignal(unsigned char byte, int code) {
    // ISO sends the signal with its parity bit; ASCII and EIA (which has no code for it) raw.
    const unsigned char coded =
        code == TapeIso
            ? static_cast<unsigned char>(EncodeTapeText(QByteArray(1, char(byte)), code).at(0))
            : byte;
    ssize_t written = 0;
    for (int attempt = 0; attempt < 100 && written == 0; ++attempt)
        written = m_port.writeSome(&coded, 1, kHoldPollMs);
    if (written == 1)
        trace(Direction::ToPeer, coded);
    return written == 1;
}

bool DncHost::pauseFor(int ms, Clock::time_point deadline) {
    const auto until = std::min(Clock::now() + std::chrono::milliseconds(ms), deadline);
    while (!m_stop.load() && Clock::now() < until) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (!pumpIncoming(static_cast<int>(std::clamp<long long>(left.count(), 0, kHoldPollMs))))
            return false;
    }
    return true;
}

bool DncHost::mayWrite(const DncSendOptions& options) {
    if (m_held)
        return false;
    if (options.honourCts && m_port.hasModemLines() && !ctsNow())
        return false;
    // On a UART keep the driver's queue short, so a DC3 holds the next bytes, not a queue full.
    return m_port.outputQueued() < options.chunkBytes;
}

bool DncHost::heldByControl(const DncSendOptions& options) {
    return m_held || (options.honourCts && m_port.hasModemLines() && !ctsNow());
}

bool DncHost::controlStopped(const DncSendOptions& options) {
    if (m_dc4Acted) {
        m_stopReason = "DC4";
        return true;
    }
    if (!heldByControl(options)) {
        m_heldSince.reset();
        return false;
    }
    const auto now = Clock::now();
    if (!m_heldSince)
        m_heldSince = now;
    if (options.holdLimitMs <= 0 ||
        now - *m_heldSince < std::chrono::milliseconds(options.holdLimitMs))
        return false;
    char text[64];
    std::snprintf(text, sizeof text, "held %.1f s without %s", options.holdLimitMs / 1000.0,
                  m_held ? "DC1" : "CTS");
    m_stopReason = text;
    return true;
}

DncOutcome DncHost::stopSending() {
    const qint64 waiting = m_port.discardOutput();
    m_bytesSent = std::max<qint64>(0, m_bytesSent - waiting);
    return DncOutcome::StoppedByControl;
}

void DncHost::countLinesSent(const std::vector<qint64>& lineEnds) {
    m_linesSent =
        std::upper_bound(lineEnds.begin(), lineEnds.end(), m_bytesSent) - lineEnds.begin();
}

DncOutcome DncHost::send(const std::vector<QByteArray>& lines, const DncSendOptions& options) {
    std::vector<qint64> lineEnds;
    lineEnds.reserve(lines.size());
    qint64 programBytes = 0;
    for (const QByteArray& line : lines)
        lineEnds.push_back(programBytes += line.size());
    m_bytesSent = 0;
    m_linesSent = 0;
    m_stopReason.clear();
    const DncOutcome outcome = sendLines(lines, options);
    countLinesSent(lineEnds);
    m_sending = false;
    return outcome;
}

DncOutcome DncHost::sendLines(const std::vector<QByteArray>& lines, const DncSendOptions& options) {
    const auto deadline = options.timeoutMs > 0
                              ? Clock::now() + std::chrono::milliseconds(options.timeoutMs)
                              : Clock::time_point::max();
    auto interrupted = [&]() -> std::optional<DncOutcome> {
        if (m_stop.load())
            return DncOutcome::Stopped;
        if (controlStopped(options))
            return stopSending();
        if (Clock::now() >= deadline)
            return DncOutcome::TimedOut;
        return std::nullopt;
    };

    m_dc1Seen = false;
    m_sending = false;
    m_dc4Acted = false;
    m_heldSince.reset();
    m_reactMs = std::max(0, options.reactMs);
    m_overrunChars = std::max(0, options.overrunChars);
    m_ignoreDc3 = options.ignoreDc3;
    if (!pauseFor(options.delayMs, deadline))
        return DncOutcome::LineLost;
    if (options.waitForDc1) {
        while (!m_dc1Seen) {
            if (m_stop.load())
                return DncOutcome::Stopped;
            if (Clock::now() >= deadline)
                return DncOutcome::TimedOut;
            if (!pumpIncoming(kHoldPollMs))
                return DncOutcome::LineLost;
        }
    }
    m_sending = true;

    const size_t chunk = static_cast<size_t>(std::max(1, options.chunkBytes));
    for (size_t index = 0; index < lines.size(); ++index) {
        const QByteArray& line = lines[index];
        qsizetype done = 0;
        while (done < line.size()) {
            if (!pumpIncoming(0))
                return DncOutcome::LineLost;
            if (auto stop = interrupted())
                return *stop;
            if (!mayWrite(options)) {
                if (!pumpIncoming(kHoldPollMs))
                    return DncOutcome::LineLost;
                continue;
            }
            const size_t size =
                writeAllowance(std::min(chunk, static_cast<size_t>(line.size() - done)));
            // No waiting inside the write: a DC3 that comes while the device has no room is
            // read before the next byte goes.
            const ssize_t written = m_port.writeSome(
                reinterpret_cast<const unsigned char*>(line.constData()) + done, size, 0);
            if (written < 0)
                return DncOutcome::LineLost;
            if (written == 0) {
                m_port.waitForRoomOrInput(kHoldPollMs);
                continue;
            }
            done += written;
            m_bytesSent += written;
            if (m_overrunning) {
                m_overrunLeft -= written;
                actOnSignals();
            }
        }
        // The characters after a DC3 go out in one run, without the pause between lines.
        if (options.lineDelayMs > 0 && index + 1 < lines.size() && !m_overrunning &&
            !pauseFor(options.lineDelayMs, deadline))
            return DncOutcome::LineLost;
    }

    if (options.endChar) {
        const unsigned char end = *options.endChar;
        ssize_t written = 0;
        while (written == 0) {
            if (!pumpIncoming(0))
                return DncOutcome::LineLost;
            if (auto stop = interrupted())
                return *stop;
            written = m_port.writeSome(&end, 1, kHoldPollMs);
        }
        if (written < 0)
            return DncOutcome::LineLost;
        ++m_bytesSent;
        trace(Direction::ToPeer, end);
    }
    m_port.drain();
    // The whole program went: what the control says from now on stops nothing, and a peer that
    // hangs up now (Kavro's control ends its READ at the end character and closes its network
    // port) takes nothing from the send.
    m_sending = false;
    (void)pauseFor(options.lingerMs, deadline);
    return m_stop.load() ? DncOutcome::Stopped : DncOutcome::Sent;
}

DncOutcome DncHost::serve(const std::vector<QByteArray>& lines, const DncSendOptions& send,
                          const DncReceiveOptions& receive, const ServedReport& report) {
    DncSendOptions sendNow = send;
    sendNow.waitForDc1 = false;
    DncReceiveOptions receiveOne = receive;
    receiveOne.timeoutMs = 0;
    auto idleSince = Clock::now();
    unsigned char buffer[kReadChunkBytes];
    while (!m_stop.load()) {
        if (receive.timeoutMs > 0 &&
            Clock::now() - idleSince >= std::chrono::milliseconds(receive.timeoutMs))
            return DncOutcome::TimedOut;
        const ssize_t n = m_port.readSome(buffer, sizeof buffer, kReceivePollMs);
        if (n < 0)
            return DncOutcome::LineLost;
        for (ssize_t i = 0; i < n; ++i) {
            const unsigned char byte = buffer[i];
            const unsigned char plain = byte & 0x7F;
            if (plain == kDc1) {
                trace(Direction::FromPeer, byte);
                // A new READ: whatever the last one left (a hold, signals not acted on) is over.
                m_held = false;
                m_overrunning = false;
                m_signals.clear();
                Served served;
                served.sent = true;
                served.outcome = this->send(lines, sendNow);
                if (served.outcome == DncOutcome::LineLost)
                    return served.outcome;
                report(served);
                break; // the rest of this read was the READ's own (its bytes were before DC1)
            }
            if (plain == kDc3 || plain == kDc4 || byte == 0) {
                trace(Direction::FromPeer, byte);
                continue;
            }
            Served served;
            served.received = QByteArray(reinterpret_cast<const char*>(buffer + i), n - i);
            const qsizetype end = [&] {
                for (qsizetype k = 0; k < served.received.size(); ++k) {
                    if (std::find(receive.endChars.begin(), receive.endChars.end(),
                                  static_cast<unsigned char>(served.received.at(k))) !=
                        receive.endChars.end())
                        return k;
                }
                return qsizetype(-1);
            }();
            if (end >= 0) {
                served.received.truncate(end);
                served.outcome = DncOutcome::EndCharacter;
            } else {
                served.outcome = receiveInto(served.received, receiveOne, served.received.size());
            }
            if (served.outcome == DncOutcome::LineLost)
                return served.outcome;
            report(served);
            break;
        }
        if (n > 0)
            idleSince = Clock::now();
    }
    return DncOutcome::Stopped;
}

DncOutcome DncHost::receive(QByteArray& received, const DncReceiveOptions& options) {
    return receiveInto(received, options, 0);
}

DncOutcome DncHost::receiveInto(QByteArray& received, const DncReceiveOptions& options,
                                qint64 alreadyReceived) {
    const auto deadline = options.timeoutMs > 0
                              ? Clock::now() + std::chrono::milliseconds(options.timeoutMs)
                              : Clock::time_point::max();
    std::optional<Clock::time_point> lastByte;
    unsigned char buffer[kReadChunkBytes];
    qint64 receivedBytes = alreadyReceived;
    if (alreadyReceived > 0)
        lastByte = Clock::now();
    std::optional<Clock::time_point> pauseEnds; // the DC3 went out; the DC1 is due then
    bool pauseDone = false;
    m_bytesAfterPause = -1;
    while (true) {
        if (m_stop.load())
            return DncOutcome::Stopped;
        const auto now = Clock::now();
        if (now >= deadline)
            return DncOutcome::TimedOut;
        if (pauseEnds && now >= *pauseEnds) {
            pauseEnds.reset();
            pauseDone = true;
            if (!writeSignal(kDc1, options.code))
                return DncOutcome::LineLost;
        }
        int waitMs = kReceivePollMs;
        if (pauseEnds) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*pauseEnds - now).count() + 1;
            waitMs = static_cast<int>(std::min<long long>(waitMs, left));
        }
        if (lastByte && options.idleMs > 0) {
            const auto idleEnd = *lastByte + std::chrono::milliseconds(options.idleMs);
            if (now >= idleEnd)
                return DncOutcome::Idle;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(idleEnd - now).count() + 1;
            waitMs = static_cast<int>(std::min<long long>(waitMs, left));
        }
        const ssize_t n = m_port.readSome(buffer, sizeof buffer, waitMs);
        if (n < 0)
            return DncOutcome::LineLost;
        if (n > 0)
            lastByte = Clock::now();
        if (pauseEnds)
            m_bytesAfterPause += n;
        receivedBytes += n;
        for (ssize_t i = 0; i < n; ++i) {
            const unsigned char byte = buffer[i];
            if (IsTracedControlByte(byte, options.code))
                trace(Direction::FromPeer, byte);
            if (std::find(options.endChars.begin(), options.endChars.end(), byte) !=
                options.endChars.end())
                return DncOutcome::EndCharacter;
            received.append(static_cast<char>(byte));
        }
        if (options.pauseAtBytes && !pauseDone && !pauseEnds &&
            receivedBytes >= *options.pauseAtBytes) {
            if (!writeSignal(kDc3, options.code))
                return DncOutcome::LineLost;
            pauseEnds = Clock::now() + std::chrono::milliseconds(std::max(0, options.pauseMs));
            m_bytesAfterPause = 0;
        }
    }
}
