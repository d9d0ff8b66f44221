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
class ProgramPunch {
public:
    static constexpr int kMinRoomBytes = 300;    // a text is written once this much room is free
    static constexpr int kEndCharPauseMs = 1000; // pause before the end character DC4
    // Pause between two event passes while waiting for room or for the end of feed hold, so a
    // wait does not keep a core busy.
    static constexpr int kPollMs = 1;
    // "%", "(X* )", "M30", "%", each followed by CR LF: 18 bytes.
    static QByteArray testProgram() { return QByteArrayLiteral("%\r\n(X* )\r\nM30\r\n%\r\n"); }

    // A plain pause of the control's thread; tests put in one that does not wait.
    using PauseFunction = std::function<void(int ms)>;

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

private:
    // Feed-hold wait before a line; false when RESET stopped the punch.
    bool waitWhileFeedHold();
    void sendEndCharacter();

    CommPort& m_comm;
    PortControl& m_port;
    ControlEngine& m_engine;
    TransferCommands& m_commands;
    PauseFunction m_pause;
};
