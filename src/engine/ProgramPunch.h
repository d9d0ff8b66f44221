#pragma once

#include <QByteArray>
#include <functional>

class CommPort;
class ControlEngine;
class PortControl;
class TransferCommands;

// The control's tape punch: PUNCH sends the program memory line by line, each line followed by
// CR LF in the tape code, paced by feed hold and by the room in the port's output buffer, then
// the end character. The control stays live during a punch: RESET, the timers and receive events
// run between lines.
//
// The punch obeys the host: with Xon/Xoff its DC3 holds the punch until its DC1, with CTS/RTS
// CTS off holds it until CTS is on again (on a port that reports CTS). Once the hold has reached
// the control, no more than kMostAfterHold characters leave the port: the hold is looked at before
// every write, and on a port whose device queues output (a UART) the punch writes in pieces of
// at most kPunchQueueBytes, each once the device's queue is nearly empty, so the queue never holds
// more. On a port without such a queue (a pty) whole lines go out, and nothing is written after
// the hold was read. RESET ends a held punch as any other (the end character follows, RTS drops).
// With punchIgnoresHost set the punch goes on as before it obeyed.
class ProgramPunch {
public:
    static constexpr int kMinRoomBytes = 300;    // a text is written once this much room is free
    static constexpr int kMostAfterHold = 10;    // characters after the host's hold, at most
    static constexpr int kPunchQueueBytes = 8;   // most bytes queued in the device while obeying
    static constexpr int kQueueLowBytes = 2;     // a piece is written once the queue is this short
    static constexpr int kEndCharPauseMs = 1000; // pause before the end character DC4
    // Pause between two event passes while waiting for room or for the end of feed hold, so a
    // wait does not keep a core busy.
    static constexpr int kPollMs = 1;
    // "%", "(X* )", "M30", "%", each followed by CR LF: 18 bytes.
    static QByteArray testProgram() { return QByteArrayLiteral("%\r\n(X* )\r\nM30\r\n%\r\n"); }

    // A plain pause of the control's thread; tests put in one that does not wait.
    using PauseFunction = std::function<void(int ms)>;
    // A short pause while the device's queue empties (microseconds).
    using LineWaitFunction = std::function<void(int us)>;

    ProgramPunch(CommPort& comm, PortControl& port, ControlEngine& engine,
                 TransferCommands& commands);

    void PunchButtonClick();
    // Encodes s in the current tape code and writes it in one piece once the port's output
    // buffer has room for it. Only a closed port, or RESET during the wait, drops the text.
    // Returns whether the text was written.
    bool CommWriteText(const QByteArray& s);
    void Button1Click(); // sends the test program
    void EndCharClick(); // sends one DC4, unencoded

    void setPause(PauseFunction pause) { m_pause = std::move(pause); }
    void setLineWait(LineWaitFunction wait) { m_lineWait = std::move(wait); }

    // Whether the host holds the punch now (and the punch obeys it).
    bool hostHolds() const;

private:
    // Feed-hold wait before a line; false when RESET stopped the punch.
    bool waitWhileFeedHold();
    // Waits while the host holds the punch; false when RESET came.
    bool waitWhileHostHolds();
    void sendEndCharacter();
    // Writes an encoded text in pieces that keep the device's queue short, each once the host
    // lets the punch go on. False when RESET or a closed port stopped it.
    bool writeInPieces(const QByteArray& encoded, bool stoppedBefore);
    // Microseconds the line takes for this many characters at the port's rate.
    int lineTimeUs(qint64 characters) const;

    CommPort& m_comm;
    PortControl& m_port;
    ControlEngine& m_engine;
    TransferCommands& m_commands;
    PauseFunction m_pause;
    LineWaitFunction m_lineWait;
};
