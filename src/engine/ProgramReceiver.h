#pragma once

#include "engine/TransferEnd.h"

#include <QString>
#include <array>
#include <utility>

class CommPort;
class ReceiverContext;

// The control's tape reader: turns each block of received bytes into program lines, once per
// receive event of the port. It decodes the tape code, keeps control characters out of the text,
// assembles lines (a line never grows beyond kMaxLineChars), holds the host back with DC3 ... DC1
// around a block larger than kHoldBackAboveBytes, and ends the program at DC4 (with "#20") or at
// the second line holding "%" (with "Stop on Second %"). It takes part in every mode: listening
// from start-up, discarding input after RESET, and dropping the host's lines while a punch runs,
// whose DC3 and DC1 then hold and release the punch (they never enter the text). A block is
// handled from start to end without anything else running in between; only the receiver's own
// steps (the end of a program, a full memory) change the mode while it runs. Its DC3 and DC1 go
// out only while the port has a peer (a network endpoint's host): nothing is written into a
// connection that is not there.
class ProgramReceiver {
public:
    static constexpr int kReceiveBufferBytes = 8196;
    static constexpr int kHoldBackAboveBytes = 2048; // blocks larger than this get DC3 ... DC1
    static constexpr int kMaxLineChars = 1000;
    // A READ in ISO or EIA (8 data bits) that gets this many bytes of the other code's parity
    // before its first line, more of them than of its own, says so once: an EIA host against an
    // ISO panel (or the reverse) gives no line end, so the READ would wait without a word.
    static constexpr int kForeignCodeHintBytes = 120;

    ProgramReceiver(CommPort& port, ReceiverContext& context);

    // The receive event: count bytes are waiting in the port's input queue.
    void onBytesReceived(int count);
    // Handles one block as if it had been read from the port.
    void processBlock(const char* bytes, int count);

    // READ: the line being assembled is dropped, and the next "%" line is the first again.
    void startProgram();
    // The line being assembled: received characters after the last line end.
    const QString& unfinishedLine() const { return m_lineBuffer; }
    // Takes the line being assembled away (a READ cut off in the middle of a line).
    QString takeUnfinishedLine() { return std::exchange(m_lineBuffer, QString()); }

private:
    // A received byte as the receiver sees it in one tape code.
    struct Decoded {
        unsigned char value = 0; // the character it stands for
        bool dropped = false;    // the tape code drops it
        bool plainText = false;  // it only adds to the line
    };
    using Decoding = std::array<Decoded, 256>;

    static bool isPlainText(unsigned char c);
    const Decoding& decoding(int tapeCode) const;
    void handleCharacter(unsigned char c);
    void lineEnd();
    void endOfProgram(EndReason reason);
    bool addLine();
    void writeSignal(unsigned char byte);
    void checkTapeCode(const char* bytes, int count, int tapeCode);
    bool stopped() const;

    CommPort& m_port;
    ReceiverContext& m_context;
    QString m_lineBuffer;              // the received line being assembled
    bool m_firstPercentPending = true; // no "%" line since READ ("Stop on Second %")
    // Since READ, until its first line: bytes received, those of the other tape code's parity,
    // and whether the hint was given.
    qint64 m_bytesBeforeFirstLine = 0;
    qint64 m_foreignCodeBytes = 0;
    bool m_tapeCodeChecked = false;
    std::array<char, kReceiveBufferBytes> m_receiveBuffer{};
    std::array<char, kReceiveBufferBytes> m_textRun{}; // plain text of a block not yet in the line
    std::array<Decoding, 3> m_decoding{};              // by tape code: ASCII, ISO, EIA
};
