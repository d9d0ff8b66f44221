#pragma once

#include "engine/TransferEnd.h"
#include "engine/dialect/DialectTransfer.h"
#include "engine/dialect/HeidenhainPunchFraming.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <optional>

class DialectContext;
class ProgramMemory;

// The data interface of a HEIDENHAIN TNC (docs/controls.md, rows H1 to H22), in ASCII.
//
// Standard protocol. READ sends DC1 and stores the lines (CR LF; NULs ignored) of every program
// up to ETX, which it answers with EOT (EotAfterEtx); with ProgramName set only the program
// "BEGIN PGM <name>" is stored, and an ETX without it leaves the READ waiting for RESET. The
// control holds the host with DC3 / DC1. PUNCH goes out through the punch job
// (HeidenhainPunchFraming) and obeys the host's DC3 / DC1.
//
// Blockwise protocol (Protocol=blockwise): a state machine moved by received bytes and one
// QTimer (AckTimeout). PUNCH sends the header SOH H <name> A ETB BCC (DC1), then each line as
// STX line ETB BCC (DC1), each once the host has answered ACK; a NAK sends the block again,
// BlockRetries NAKs in a row end it ("TRANSFERRED DATA INCORRECT E"); after the last ACK, ETX EOT.
// READ sends the header with E, and after the host's ACK answers each STX ... ETB BCC block with
// ACK or NAK (BlockRetries NAKs in a row: "... M"), ETX with EOT. No answer (or no block) within
// AckTimeout: "... N". The host's SOH text ETB BCC is answered ACK and its text shown. Every
// abort sends EOT. The feed hold holds back the next block (PUNCH) or the ACK (READ).
//
// Both: a READ that ends inside a program (BEGIN PGM without END PGM) is "PROGRAM INCOMPLETE";
// DSR off at the start, on a port that reports it, is "EXT. OUTPUT/INPUT NOT READY"; RESET
// during a transfer sends EOT.
class HeidenhainTransfer : public DialectTransfer {
public:
    explicit HeidenhainTransfer(DialectContext& context);
    ~HeidenhainTransfer() override;

    void startRead() override;
    void startPunch() override;
    void received(const char* bytes, int count) override;
    void reset(bool punching) override;
    void stop() override;
    void holdHost(bool hold) override;
    void modemInputsChanged(const ModemInputs& inputs) override;
    int tapeCode() const override { return 0; }

    // The name of a "<n> BEGIN PGM <name> MM" line; nothing for any other line.
    static std::optional<QString> beginProgramName(const QString& line);
    static bool isEndProgram(const QString& line);
    // The program name a punch sends: ProgramName, else the memory's BEGIN PGM name, else the
    // loaded file's; at most 8 characters.
    static QString headerName(const QString& setting, const ProgramMemory& memory,
                              const QString& loadedName);

private:
    enum class State {
        Idle,
        StandardRead,    // lines until ETX
        WaitingForReset, // ETX came without the program asked for (H7)
        StandardPunch,   // the punch job sends; the host's DC3 / DC1 hold it
        SendWaitAck,     // a block of ours is out: ACK, NAK or the time-out
        SendHeld,        // the feed hold keeps the next block back
        ReadWaitBlock,   // READ after the header's ACK: STX, ETX or SOH
        ReadBlock,       // inside STX ... ETB
        ReadBcc,         // the byte after ETB
        ReadErrorText,   // inside the host's SOH ... ETB
        ReadErrorBcc,
    };

    void receiveByte(unsigned char byte);
    void standardReadByte(unsigned char byte);
    void takeLine(const QString& line);
    void endOfFile();
    // Blockwise, sending side.
    void sendBlock();
    void sendNextLine();
    void onAck();
    void onNak();
    // Blockwise, receiving side.
    void checkBlock(unsigned char bcc);
    void answer(unsigned char byte);
    void waitForBlock();
    void onTimeout();
    // An abort: EOT and the message.
    void fail(const QString& text);
    void finish(EndReason reason);
    bool blockwise() const;
    void write(unsigned char byte);

    DialectContext& m_context;
    State m_state = State::Idle;
    QTimer m_timer;
    HeidenhainPunchFraming m_framing;
    // The block Kavro sends (header or line), and whether the READ's header is out.
    QByteArray m_out;
    bool m_readHeader = false;
    bool m_outIsLine = false;
    int m_next = 0; // the next line of a blockwise punch
    int m_end = 0;
    int m_naks = 0; // NAKs in a row (received when sending, sent when receiving)
    QByteArray m_in;
    QByteArray m_line;
    bool m_overlong = false;
    bool m_hold = false;       // the control holds the host (the drip feed)
    bool m_ackPending = false; // a good block's ACK waits for the hold to end
    // Program tracking while reading.
    QString m_wanted; // ProgramName asked for (standard READ), empty: every program
    bool m_storing = true;
    bool m_found = false;
    bool m_open = false; // a BEGIN PGM without its END PGM
    qint64 m_lines = 0;
    bool m_dsrChecked = false;
};
