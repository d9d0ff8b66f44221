#pragma once

#include "engine/TransferEnd.h"

#include <QString>
#include <array>

class CommPort;
class ControlEngine;
class TransferCommands;

// The control's tape reader: turns each block of received bytes into program lines. Runs once
// per receive event of the port; events never nest in each other, but other events (RESET,
// READ, DELETE, PUNCH, the timers) run inside a block whenever a line is added, so the
// transfer state is read again for every byte. While a punch runs, the host's DC3 and DC1 hold
// and release it (TransferState::HostHold); they never enter the text.
class ProgramReceiver {
public:
    static constexpr int kReceiveBufferBytes = 8196;
    static constexpr int kHoldBackAboveBytes = 2048; // blocks larger than this get DC3 ... DC1
    static constexpr int kMaxLineChars = 1000;

    ProgramReceiver(CommPort& comm, ControlEngine& engine, TransferCommands& commands);

    // The receive event: Count bytes are waiting in the port's input queue.
    void Comm1RxChar(int Count);
    // Adds a finished line; false when the memory reached its limit with it and the transfer was
    // stopped.
    bool AddReceivedLine(const QString& Line);
    void CheckReceivedLine(int Index, const QString& Line);
    void SetStatusText(const QString& Text);

    // Handles one block as if it had been read from the port (steps after the read).
    void ProcessBlock(const char* bytes, int count);

private:
    // A received byte as the receiver sees it in one tape code.
    struct Decoded {
        unsigned char value = 0; // the character it stands for
        bool dropped = false;    // the tape code drops it
        bool plainText = false;  // it only adds to the line
    };
    using Decoding = std::array<Decoded, 256>;

    static bool IsPlainText(unsigned char c);
    const Decoding& decoding(int formatType) const;
    void handleCharacter(unsigned char c);
    void lineEnd();
    void endOfTransfer(EndReason reason);
    void hostFlowControl(unsigned char c);
    void writeSignal(unsigned char byte);

    CommPort& m_comm;
    ControlEngine& m_engine;
    TransferCommands& m_commands;
    std::array<char, kReceiveBufferBytes> m_receiveBuffer{};
    std::array<char, kReceiveBufferBytes> m_textRun{}; // plain text of a block not yet in LineBuffer
    std::array<Decoding, 3> m_decoding{};              // by tape code: ASCII, ISO, EIA
};
