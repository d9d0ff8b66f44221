#pragma once

#include "DncPort.h"

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// How a send or a receive ended.
enum class DncOutcome {
    Sent,             // the whole program (and the end character, if any) went out
    EndCharacter,     // receive: an end character arrived
    Idle,             // receive: nothing arrived for the idle time after the first byte
    Stopped,          // requestStop()
    StoppedByControl, // send: the control said stop (DC4, or a hold longer than holdLimitMs)
    TimedOut,         // the overall time limit passed
    LineLost,         // the device vanished or failed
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
    // A host that misbehaves, to test the control against it:
    int overrunChars = 0;   // after a DC3, send this many more characters before holding
    int reactMs = 0;        // act on DC1, DC3, DC4 and CTS only this long after they came
    bool ignoreDc3 = false; // go on sending whatever DC3 says
    // The control's stop: a hold (DC3, CTS off) longer than this without DC1 (CTS on) ends the
    // send, as a DC4 does; 0: wait for the DC1 however long.
    int holdLimitMs = kDefaultHoldLimitMs;
    static constexpr int kDefaultHoldLimitMs = 10000;
};

struct DncReceiveOptions {
    std::vector<unsigned char> endChars{0x14}; // raw bytes that end the program
    int idleMs = 0;    // end when nothing arrives this long after the first byte; 0: never
    int timeoutMs = 0; // give up after this long; 0: never
    int code = 0;      // tape code, only to tell text from control bytes in the trace
    // Holds the control's punch once: DC3 when this many bytes have come, DC1 pauseMs later
    // (both in the tape code: ISO with its parity bit, EIA as the raw bytes).
    std::optional<qint64> pauseAtBytes;
    int pauseMs = 0;
};

// The DNC host's side of the tape interface. Sending honours DC3 (hold) and DC1 (go on) from
// the peer, and CTS where asked and available (or misbehaves as the options say: sends on after
// DC3, reacts late, ignores DC3), and stops for good when the control says stop: a DC4 once the
// sending has begun (after the DC1 it waited for; RESET sends DC4 DC3 with Xon/Xoff), or a hold
// that lasts longer than holdLimitMs (RESET's DC3 alone, or CTS off, with the other handshakes).
// Stopped so, it discards what still waits in the driver, and bytesSent() and linesSent() count
// what left it. Receiving collects bytes until an end character or an idle time-out, and can hold
// the peer's punch once. Every control byte seen is reported to the trace with the time since the
// host was created. Blocking calls; requestStop() may be called from another thread or a signal
// handler.
class DncHost {
public:
    enum class Direction { FromPeer, ToPeer };
    using Trace = std::function<void(double seconds, Direction direction, unsigned char byte)>;

    explicit DncHost(DncPort& port);

    void setTrace(Trace trace) { m_trace = std::move(trace); }
    void requestStop() { m_stop.store(true); }

    DncOutcome send(const std::vector<QByteArray>& lines, const DncSendOptions& options);
    DncOutcome receive(QByteArray& received, const DncReceiveOptions& options);

    // What serve() did once: a program sent at a DC1, or one received.
    struct Served {
        bool sent = false; // sent (else received)
        DncOutcome outcome = DncOutcome::Sent;
        QByteArray received; // a receive's bytes, the end character left out
    };
    using ServedReport = std::function<void(const Served& served)>;
    // Answers on its own, as a DNC host left unattended does, until requestStop(), a lost line or
    // receive.timeoutMs without anything to do: each DC1 that comes while it is idle sends the
    // program (as send() with the options, but without waiting for another DC1), and any other
    // byte but DC3, DC4 and NUL starts a receive (as receive(): until the end character or the
    // idle time). Each one is reported as it ends.
    DncOutcome serve(const std::vector<QByteArray>& lines, const DncSendOptions& send,
                     const DncReceiveOptions& receive, const ServedReport& report);

    // Whether the peer's last flow-control byte was DC3 (once acted on).
    bool held() const { return m_held; }
    // send(): the bytes that left (the end character included) and the whole lines among them.
    qint64 bytesSent() const { return m_bytesSent; }
    qint64 linesSent() const { return m_linesSent; }
    // StoppedByControl: what stopped it ("DC4", "held 10.0 s without DC1").
    const std::string& stopReason() const { return m_stopReason; }
    // receive() with pauseAtBytes: the bytes that came after the DC3 went out, until the DC1
    // (-1 when no DC3 was sent).
    qint64 bytesAfterPause() const { return m_bytesAfterPause; }
    double secondsSinceStart() const;

private:
    using Clock = std::chrono::steady_clock;

    struct Signal {
        Clock::time_point due;
        unsigned char byte; // DC1, DC3 or DC4
    };

    // Reads what the peer sent (waiting up to waitMs) and acts on DC1/DC3; false on a lost line.
    bool pumpIncoming(int waitMs);
    // Acts on the signals whose reaction time has passed.
    void actOnSignals();
    bool pauseFor(int ms, Clock::time_point deadline);
    bool mayWrite(const DncSendOptions& options);
    // Held by DC3 (as acted on) or by CTS.
    bool heldByControl(const DncSendOptions& options);
    // Whether the control has said stop by now: DC4, or a hold beyond the limit.
    bool controlStopped(const DncSendOptions& options);
    // Ends a send the control stopped: drops what the driver still holds from what left.
    DncOutcome stopSending();
    DncOutcome sendLines(const std::vector<QByteArray>& lines, const DncSendOptions& options);
    DncOutcome receiveInto(QByteArray& received, const DncReceiveOptions& options,
                           qint64 alreadyReceived);
    void countLinesSent(const std::vector<qint64>& lineEnds);
    // CTS as the host acts on it (reactMs after the line changed).
    bool ctsNow();
    // Bytes the next write may take (the overrun after a DC3 limits it).
    size_t writeAllowance(size_t wanted) const;
    void trace(Direction direction, unsigned char byte);
    bool writeSignal(unsigned char byte, int code);

    DncPort& m_port;
    Trace m_trace;
    Clock::time_point m_start;
    std::atomic<bool> m_stop{false};
    bool m_held = false;
    bool m_dc1Seen = false;
    qint64 m_bytesSent = 0;
    qint64 m_linesSent = 0;
    qint64 m_bytesAfterPause = -1;
    bool m_sending = false;  // past the wait for DC1: a DC4 stops the send
    bool m_dc4Acted = false; // a DC4 came while sending (once acted on)
    std::optional<Clock::time_point> m_heldSince;
    std::string m_stopReason;
    // The misbehaviour of the current send().
    int m_reactMs = 0;
    int m_overrunChars = 0;
    bool m_ignoreDc3 = false;
    std::deque<Signal> m_signals; // read, not acted on yet
    bool m_overrunning = false;   // a DC3 came: m_overrunLeft more characters go out
    qint64 m_overrunLeft = 0;
    std::optional<bool> m_ctsSeen;
    bool m_ctsActed = true;
    std::deque<std::pair<Clock::time_point, bool>> m_ctsChanges;
};
