#pragma once

#include "DncPort.h"

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// How a send or a receive ended.
enum class DncOutcome {
    Sent,         // the whole program (and the end character, if any) went out
    EndCharacter, // receive: an end character arrived
    Idle,         // receive: nothing arrived for the idle time after the first byte
    Stopped,      // requestStop()
    TimedOut,     // the overall time limit passed
    LineLost,     // the device vanished or failed
};

struct DncSendOptions {
    bool waitForDc1 = false; // send nothing before a DC1 arrives (READ in Xon/Xoff mode)
    int delayMs = 0;         // pause before the first byte
    int lineDelayMs = 0;     // pause after each line
    bool honourCts = false;  // hold while CTS is off (only where the device has modem lines)
    std::optional<unsigned char> endChar; // written as given after the last line
    int lingerMs = 0;    // keep reading (and tracing) this long after the last byte
    int timeoutMs = 0;   // give up after this long; 0: never
    int chunkBytes = 64; // most bytes written at once
};

struct DncReceiveOptions {
    std::vector<unsigned char> endChars{0x14}; // raw bytes that end the program
    int idleMs = 0;    // end when nothing arrives this long after the first byte; 0: never
    int timeoutMs = 0; // give up after this long; 0: never
    int code = 0;      // tape code, only to tell text from control bytes in the trace
};

// The DNC host's side of the tape interface. Sending honours DC3 (hold) and DC1 (go on) from
// the peer, and CTS where asked and available; receiving collects bytes until an end character
// or an idle time-out. Every control byte seen is reported to the trace with the time since
// the host was created. Blocking calls; requestStop() may be called from another thread or a
// signal handler.
class DncHost {
public:
    enum class Direction { FromPeer, ToPeer };
    using Trace = std::function<void(double seconds, Direction direction, unsigned char byte)>;

    explicit DncHost(DncPort& port);

    void setTrace(Trace trace) { m_trace = std::move(trace); }
    void requestStop() { m_stop.store(true); }

    DncOutcome send(const std::vector<QByteArray>& lines, const DncSendOptions& options);
    DncOutcome receive(QByteArray& received, const DncReceiveOptions& options);

    // Whether the peer's last flow-control byte was DC3.
    bool held() const { return m_held; }
    qint64 bytesSent() const { return m_bytesSent; }
    double secondsSinceStart() const;

private:
    using Clock = std::chrono::steady_clock;

    // Reads what the peer sent (waiting up to waitMs) and acts on DC1/DC3; false on a lost line.
    bool pumpIncoming(int waitMs);
    bool pauseFor(int ms, Clock::time_point deadline);
    bool mayWrite(const DncSendOptions& options) const;
    void trace(Direction direction, unsigned char byte);

    DncPort& m_port;
    Trace m_trace;
    Clock::time_point m_start;
    std::atomic<bool> m_stop{false};
    bool m_held = false;
    bool m_dc1Seen = false;
    qint64 m_bytesSent = 0;
};
