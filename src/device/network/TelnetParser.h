#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>

// The Telnet byte stream of one connection (RFC 854, 855) with the COM port control option
// (RFC 2217, option 44), without any socket: bytes go in, and out come the data bytes, the bytes
// to send back (answers to option negotiation) and the COM port commands the peer sent.
//
// Data: IAC IAC is one data byte 0xFF; every other byte is data as it came (BINARY is negotiated
// both ways, so CR is not followed by NUL). Other commands (NOP, GA, ...) are dropped.
//
// Negotiation: only BINARY (0), SUPPRESS-GO-AHEAD (3) and COM-PORT-OPTION (44) are accepted, in
// both directions; any other WILL is answered with DONT and any other DO with WONT. An answer
// goes out only when the state of an option changes (so two peers cannot loop), and at most
// kMaxAnswersPerOption times per option and direction; later requests for it are ignored.
//
// Subnegotiation: one of the COM port option is checked (the value's length for each command
// code, 0 to 12 from a client, 100 to 112 from an access server) and handed on with its value
// un-doubled; one of another option is dropped. A subnegotiation longer than kMaxSubnegotiation
// bytes, an IAC inside one followed by anything but IAC or SE, or a COM port command of the
// wrong length fails the stream: failed() is true, failure() says why, and nothing more is taken.
// The parser's memory is bounded: the subnegotiation buffer and a state per option.
class TelnetParser {
public:
    static constexpr unsigned char kIac = 255;
    static constexpr unsigned char kDont = 254;
    static constexpr unsigned char kDo = 253;
    static constexpr unsigned char kWont = 252;
    static constexpr unsigned char kWill = 251;
    static constexpr unsigned char kSb = 250;
    static constexpr unsigned char kSe = 240;
    static constexpr unsigned char kBinary = 0;
    static constexpr unsigned char kSuppressGoAhead = 3;
    static constexpr unsigned char kComPortOption = 44;
    static constexpr int kMaxSubnegotiation = 64;
    static constexpr int kMaxAnswersPerOption = 3;

    // A COM port command: its code as sent (SET-BAUDRATE is 1 from a client, 101 from a server)
    // and its value.
    struct ComPortCommand {
        int code = 0;
        QByteArray value;
        bool operator==(const ComPortCommand&) const = default;
    };

    struct Output {
        QByteArray data;
        QByteArray reply;
        QList<ComPortCommand> commands;
    };

    // Takes bytes from the peer; appends to out. Does nothing once failed.
    void feed(const char* bytes, qint64 size, Output& out);
    bool failed() const { return !m_failure.isEmpty(); }
    QString failure() const { return m_failure; }

    // What this side says first: WILL and DO of BINARY and SUPPRESS-GO-AHEAD, and of the COM
    // port option WILL as a client, DO as an access server. Marks them asked, so the agreeing
    // answers are not answered again.
    QByteArray openingNegotiation(bool asClient);

    // Whether the peer agreed to (or asked for) the COM port option.
    bool peerUsesComPort() const;

    // Data bytes as they go on the wire: 0xFF doubled.
    static QByteArray escape(const QByteArray& data);
    // IAC SB 44 code value IAC SE, with 0xFF in the value doubled.
    static QByteArray comPortCommand(int code, const QByteArray& value);

private:
    enum class State { Data, Iac, Verb, SbOption, SbData, SbIac };
    enum class Side : unsigned char { No, Asked, Yes };
    struct OptionState {
        Side his = Side::No;  // the peer does the option (WILL)
        Side mine = Side::No; // this side does it (DO from the peer)
        unsigned char answers[2] = {0, 0};
    };

    void negotiate(unsigned char verb, unsigned char option, Output& out);
    void answer(unsigned char verb, unsigned char option, int direction, Output& out);
    void endSubnegotiation(Output& out);
    void fail(const QString& why);

    State m_state = State::Data;
    unsigned char m_verb = 0;
    unsigned char m_sbOption = 0;
    QByteArray m_sb; // the current subnegotiation's bytes after the option, un-doubled
    std::array<OptionState, 256> m_options{};
    QString m_failure;
};
