#pragma once

#include "device/network/ComPortLine.h"
#include "device/network/TelnetParser.h"

#include <QByteArray>
#include <QString>
#include <optional>

// The access server's side of RFC 2217's COM port commands, without any socket: a command from
// the host goes in, the answer to send comes out, and what the host asked is kept.
//
// Line settings (SET-BAUDRATE, -DATASIZE, -PARITY, -STOPSIZE): a value in range is kept and
// confirmed; a request for the current value (0), or a value out of range, is answered with what
// is in force: the host's earlier value, else the panel's. SET-CONTROL: flow control requests
// (1 none, 2 Xon/Xoff, 3 RTS/CTS, and the inbound ones 14 to 19) are kept and confirmed as asked;
// the control does its handshake itself whatever the host asked. BREAK on (5) and off (6) are
// kept and confirmed (4 asks which is in force) and reach no line. DTR (8 on, 9 off) and RTS (11,
// 12) are the host's lines, on until it says otherwise; 7 and 10 ask their state. Any other value
// is answered with the value in force for its group, or echoed. SET-LINESTATE-MASK and PURGE-DATA
// are confirmed and change nothing; SET-MODEMSTATE-MASK is kept (it filters NOTIFY-MODEMSTATE).
// SIGNATURE without text is answered with the program's name. Notifications and FLOWCONTROL-
// SUSPEND/-RESUME need no answer. A command with a server's code (100 and up) is no request and
// gets no answer.
//
// Every answer is one subnegotiation of at most 4 value bytes (SIGNATURE: 5), doubled 0xFF
// included: at most 2 * 5 + 6 bytes.
class ComPortAccessServer {
public:
    // RFC 2217's command codes, as a client sends them; the access server answers with + 100.
    enum Command {
        Signature = 0,
        SetBaudRate = 1,
        SetDataSize = 2,
        SetParity = 3,
        SetStopSize = 4,
        SetControl = 5,
        NotifyLineState = 6,
        NotifyModemState = 7,
        FlowControlSuspend = 8,
        FlowControlResume = 9,
        SetLineStateMask = 10,
        SetModemStateMask = 11,
        PurgeData = 12,
    };
    static constexpr int kServerOffset = 100;
    static constexpr qint32 kMaxBaud = 4000000;
    static constexpr int kMostAnswerBytes = 2 * 5 + 6;

    struct Answer {
        QByteArray bytes;            // what to send; empty: nothing
        bool linesChanged = false;   // the host's RTS or DTR changed
        bool requestChanged = false; // what the host asked changed
    };

    // A new host: nothing asked, its RTS and DTR on, every modem state bit let through.
    void reset();
    Answer handle(const TelnetParser::ComPortCommand& command, const ComPortLine& panel);

    // The host asked for a line setting or a flow control.
    bool hasRequest() const;
    // The host's line settings, the panel's for whatever it did not ask.
    ComPortLine requestedLine(const ComPortLine& panel) const;
    std::optional<int> flowControl() const { return m_flow; }
    std::optional<int> inboundFlowControl() const { return m_inboundFlow; }
    std::optional<qint32> baudRate() const { return m_baud; }
    bool breakOn() const { return m_break; }
    bool rts() const { return m_rts; }
    bool dtr() const { return m_dtr; }
    quint8 modemStateMask() const { return m_modemMask; }
    // "host asked 9600 8N1, Xon/Xoff" (the flow control only when asked); empty when the host
    // asked nothing.
    QString requestText(const ComPortLine& panel) const;
    // NOTIFY-MODEMSTATE as the host's side of a null-modem cable sees the control's lines: its
    // RTS as CTS (0x10), its DTR as DSR (0x20), with the given change bits (0x01 CTS, 0x02 DSR),
    // through the host's mask.
    QByteArray modemStateNotice(bool controlRts, bool controlDtr, quint8 changed) const;

private:
    quint8 control(quint8 value);

    std::optional<qint32> m_baud;
    std::optional<int> m_dataBits;
    std::optional<int> m_parity;
    std::optional<int> m_stopSize;
    std::optional<int> m_flow;        // 1 to 3
    std::optional<int> m_inboundFlow; // 14 to 19
    bool m_break = false;
    bool m_rts = true;
    bool m_dtr = true;
    quint8 m_modemMask = 0xFF;
};
