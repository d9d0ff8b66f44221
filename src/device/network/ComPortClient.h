#pragma once

#include "device/network/ComPortLine.h"
#include "device/network/TelnetParser.h"

#include <QByteArray>
#include <optional>

// The client's side of RFC 2217's COM port commands, without any socket: the requests that set
// the access server's port, and what its answers and notifications say.
//
// The requests the line's data depends on -- the four line settings and the flow control -- are
// counted as awaited until the server answers each (its code + 100; for the flow control a
// SET-CONTROL answer of 0 to 3): awaitedAnswers(). The others (DTR, RTS, the modem state mask)
// are sent and not waited for: a server whose line lacks them may not answer (ser2net on a line
// without modem lines does not). The server's answers to the line settings are what its port
// really has (confirmedLine(), once all four came). CTS and DSR are what its last
// NOTIFY-MODEMSTATE said, on until one comes.
class ComPortClient {
public:
    static constexpr int kServerOffset = 100;
    // CTS, DSR and their change bits.
    static constexpr quint8 kModemStateMask = 0x33;

    struct Update {
        bool modemInputsChanged = false;
        bool confirmedChanged = false;
    };

    void reset();
    // What sets the server's port once the option is agreed: the line, no flow control of the
    // server's own (the control does its handshake itself), DTR and RTS as given, and the modem
    // state mask.
    QByteArray openingRequests(const ComPortLine& line, bool rts, bool dtr);
    // The requests for whatever of line differs from what was asked last.
    QByteArray lineRequests(const ComPortLine& line);
    // SET-CONTROL with value (8/9 DTR, 11/12 RTS, ...).
    QByteArray controlRequest(quint8 value);
    Update handle(const TelnetParser::ComPortCommand& command);

    int awaitedAnswers() const { return m_awaited; }
    // Every request sent since reset(), awaited or not.
    int requestsSent() const { return m_sent; }
    std::optional<ComPortLine> confirmedLine() const;
    std::optional<int> confirmedFlowControl() const { return m_flow; }
    bool cts() const { return m_cts; }
    bool dsr() const { return m_dsr; }
    bool modemStateKnown() const { return m_modemStateKnown; }

private:
    QByteArray request(int code, const QByteArray& value);

    int m_awaited = 0;
    int m_awaitedByCode[ComPortClient::kServerOffset] = {}; // SET-CONTROL: flow control only
    std::optional<ComPortLine> m_asked;
    std::optional<qint32> m_baud;
    std::optional<int> m_dataBits;
    std::optional<int> m_parity;
    std::optional<int> m_stopSize;
    std::optional<int> m_flow;
    bool m_cts = true;
    bool m_dsr = true;
    bool m_modemStateKnown = false;
    int m_sent = 0;
};
