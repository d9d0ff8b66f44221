#include "DncHost.h"

#include "DncProgram.h"

#include <algorithm>

namespace {

constexpr unsigned char kDc1 = 0x11;
constexpr unsigned char kDc3 = 0x13;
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

bool DncHost::pumpIncoming(int waitMs) {
    unsigned char buffer[256];
    ssize_t n = m_port.readSome(buffer, sizeof buffer, waitMs);
    while (n > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            const unsigned char byte = buffer[i];
            trace(Direction::FromPeer, byte);
            if (byte == kDc3) {
                m_held = true;
            } else if (byte == kDc1) {
                m_held = false;
                m_dc1Seen = true;
            }
        }
        n = m_port.readSome(buffer, sizeof buffer, 0);
    }
    return n >= 0;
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

bool DncHost::mayWrite(const DncSendOptions& options) const {
    if (m_held)
        return false;
    if (options.honourCts && m_port.hasModemLines() && !m_port.cts())
        return false;
    // On a UART keep the driver's queue short, so a DC3 holds the next bytes, not a queue full.
    return m_port.outputQueued() < options.chunkBytes;
}

DncOutcome DncHost::send(const std::vector<QByteArray>& lines, const DncSendOptions& options) {
    const auto deadline = options.timeoutMs > 0
                              ? Clock::now() + std::chrono::milliseconds(options.timeoutMs)
                              : Clock::time_point::max();
    auto interrupted = [&]() -> std::optional<DncOutcome> {
        if (m_stop.load())
            return DncOutcome::Stopped;
        if (Clock::now() >= deadline)
            return DncOutcome::TimedOut;
        return std::nullopt;
    };

    m_dc1Seen = false;
    if (!pauseFor(options.delayMs, deadline))
        return DncOutcome::LineLost;
    if (options.waitForDc1) {
        while (!m_dc1Seen) {
            if (auto stop = interrupted())
                return *stop;
            if (!pumpIncoming(kHoldPollMs))
                return DncOutcome::LineLost;
        }
    }

    const size_t chunk = static_cast<size_t>(std::max(1, options.chunkBytes));
    for (size_t index = 0; index < lines.size(); ++index) {
        const QByteArray& line = lines[index];
        qsizetype done = 0;
        while (done < line.size()) {
            if (auto stop = interrupted())
                return *stop;
            if (!pumpIncoming(0))
                return DncOutcome::LineLost;
            if (!mayWrite(options)) {
                if (!pumpIncoming(kHoldPollMs))
                    return DncOutcome::LineLost;
                continue;
            }
            const size_t size = std::min(chunk, static_cast<size_t>(line.size() - done));
            const ssize_t written = m_port.writeSome(
                reinterpret_cast<const unsigned char*>(line.constData()) + done, size, kHoldPollMs);
            if (written < 0)
                return DncOutcome::LineLost;
            done += written;
            m_bytesSent += written;
        }
        if (options.lineDelayMs > 0 && index + 1 < lines.size() &&
            !pauseFor(options.lineDelayMs, deadline))
            return DncOutcome::LineLost;
    }

    if (options.endChar) {
        const unsigned char end = *options.endChar;
        ssize_t written = 0;
        while (written == 0) {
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
    if (!pauseFor(options.lingerMs, deadline))
        return DncOutcome::LineLost;
    return m_stop.load() ? DncOutcome::Stopped : DncOutcome::Sent;
}

DncOutcome DncHost::receive(QByteArray& received, const DncReceiveOptions& options) {
    const auto deadline = options.timeoutMs > 0
                              ? Clock::now() + std::chrono::milliseconds(options.timeoutMs)
                              : Clock::time_point::max();
    std::optional<Clock::time_point> lastByte;
    unsigned char buffer[kReadChunkBytes];
    while (true) {
        if (m_stop.load())
            return DncOutcome::Stopped;
        const auto now = Clock::now();
        if (now >= deadline)
            return DncOutcome::TimedOut;
        int waitMs = kReceivePollMs;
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
        for (ssize_t i = 0; i < n; ++i) {
            const unsigned char byte = buffer[i];
            if (IsTracedControlByte(byte, options.code))
                trace(Direction::FromPeer, byte);
            if (std::find(options.endChars.begin(), options.endChars.end(), byte) !=
                options.endChars.end())
                return DncOutcome::EndCharacter;
            received.append(static_cast<char>(byte));
        }
    }
}
