#pragma once

#include "engine/TransferEnd.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

class CommPort;
class PunchContext;
class PunchFraming;

// The control's tape punch as a job: the program memory goes out line by line, each line followed
// by CR LF in the tape code, then the end character. The job has a phase, a cursor (the next line,
// and how much of the line being written has gone) and timers; it moves on when what it waits for
// happens, from the event loop, and never waits inside a call. The control stays live throughout:
// RESET, the timers and receive events run between the job's steps.
//
// Before every line the job shows it as the active line, then waits while the feed hold holds
// the control. The host holds the punch too (unless punchIgnoresHost): with Xon/Xoff its DC3
// (setHostHold) until its DC1, with CTS/RTS CTS off until CTS is on again, on a port that
// reports CTS. The end character is part of the punch: a host that holds it gets it once it lets
// go; "#20" (DC4) follows the last line after a pause of endCharacterPauseMs(), in which the
// control stays live.
//
// Pacing. On a port whose device queues output (a UART, or a line-rate emulation) and while the
// host is obeyed, a line goes out in pieces that keep the device's queue short (kPunchQueueBytes,
// or two milliseconds of the line where that is more), each once the queue has nearly emptied,
// so that once a hold has reached the control no more than kMostAfterHold characters (at most two
// milliseconds of the line) leave it. Elsewhere (a pty, a network connection without the line-rate
// emulation, or a punch that ignores the host) whole lines go out while the port has
// kMinRoomBytes of room (on a network connection: while its queue, this program's and the
// system's unsent bytes, leaves that much of kWriteSizeBytes), several lines to one write and up
// to kBatchBytes in one step, and the hold is looked at before every line.
//
// RESET (stop()) lets the line being written finish (unless the host holds it: then the rest of
// that line is dropped), sends no further line, and then the end character as above.
// finishNow() ends the punch at once for a command that replaces what it does (READ, DELETE, a
// program loaded): the rest of a line written in pieces is dropped and the end character goes
// out without the pause. abort() ends it without the end character (the port is gone).
class PunchJob : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinRoomBytes = 300;    // whole lines are written while this much is free
    static constexpr int kMostAfterHold = 10;    // characters after the host's hold, at most
    static constexpr int kPunchQueueBytes = 8;   // most bytes queued in the device while obeying
    static constexpr int kQueueLowBytes = 2;     // a piece is written once the queue is this short
    static constexpr int kEndCharPauseMs = 1000; // pause before the end character DC4
    static constexpr qint64 kBatchBytes = 64 * 1024;
    // "%", "(X* )", "M30", "%", each followed by CR LF: 18 bytes.
    static QByteArray testProgram() { return QByteArrayLiteral("%\r\n(X* )\r\nM30\r\n%\r\n"); }

    PunchJob(CommPort& port, PunchContext& context, QObject* parent = nullptr);

    bool isRunning() const { return m_phase != Phase::Idle; }
    // Starts punching the lines the program memory holds now. With a framing (a control family's
    // punch) the lines, what goes before and after them and whether the host's DC1 comes first
    // are the framing's; the end is its trail, without the pause and without the end character,
    // and after RESET nothing follows the last line.
    void start(const PunchFraming* framing = nullptr);
    // RESET: no further line; the end character follows. reason: why the punch then ends.
    void stop(EndReason reason = EndReason::Reset);
    // Ends the punch now; the end character goes out at once. Returns once it has ended.
    void finishNow(EndReason reason);
    // Ends the punch now without its end character (the port is gone).
    void abort(EndReason reason);

    // The host's DC3 (true) or DC1 (false).
    void setHostHold(bool hold);
    // Whether the host holds the punch now, and the punch obeys it.
    bool hostHolds() const;
    // Something the job may wait for has changed (the feed hold ended, a modem input changed,
    // queued output left): it looks again.
    void wake();

    int endCharacterPauseMs() const { return m_endPauseMs; }
    void setEndCharacterPauseMs(int ms) { m_endPauseMs = ms; }

private:
    enum class Phase { Idle, Lines, EndWait, EndPause };

    void advance();
    void step();
    // Writes whole lines while there is room; false when it has to wait.
    bool writeWholeLines();
    // Writes the pending line in pieces; false when it has to wait.
    bool writePieces();
    // Encodes line m_next into m_pending; false when no line is left.
    bool takeNextLine();
    // The line as it goes on the wire: the framing's, or with CR LF in the tape code; the
    // framing's lead goes before the first.
    QByteArray encodedLine(int index);
    bool obeysHost() const;
    bool writesInPieces() const;
    int queueBytes() const;
    void waitFor(qint64 microseconds);
    void beginEnd();
    void sendEndCharacter();
    void finish(EndReason reason);
    int lineTimeUs(qint64 characters) const;

    CommPort& m_port;
    PunchContext& m_context;
    Phase m_phase = Phase::Idle;
    const PunchFraming* m_framing = nullptr;
    bool m_leadSent = false;  // the framing's lead has gone out
    int m_lineCount = 0;      // the end of the lines the punch sends, taken at its start
    int m_next = 0;           // the next line to send
    bool m_nextShown = false; // m_next has been shown as the active line
    QByteArray m_pending;     // the encoded line being written in pieces
    qsizetype m_pendingDone = 0;
    bool m_stopRequested = false;
    EndReason m_stopReason = EndReason::Reset;
    bool m_hostHold = false;
    bool m_advancing = false;
    bool m_advanceAgain = false;
    int m_endPauseMs = kEndCharPauseMs;
    QTimer m_wakeTimer;     // a wait for room, or for a UART's queue to empty
    QTimer m_endPauseTimer; // the pause before DC4
};
