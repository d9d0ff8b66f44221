#include "device/network/TelnetParser.h"

namespace {

bool Accepted(unsigned char option) {
    return option == TelnetParser::kBinary || option == TelnetParser::kSuppressGoAhead ||
           option == TelnetParser::kComPortOption;
}

// The value length of a COM port command by its code (a server's codes are a client's + 100);
// -1: any length (SIGNATURE), -2: no such command.
int ValueLength(int code) {
    const int base = code >= 100 ? code - 100 : code;
    if (base == 0)
        return -1; // SIGNATURE: text of any length (or none: a request)
    if (base == 1)
        return 4; // SET-BAUDRATE
    if (base >= 2 && base <= 7)
        return 1; // SET-DATASIZE, SET-PARITY, SET-STOPSIZE, SET-CONTROL,
                  // NOTIFY-LINESTATE/-MODEMSTATE
    if (base == 8 || base == 9)
        return 0; // FLOWCONTROL-SUSPEND, -RESUME
    if (base >= 10 && base <= 12)
        return 1; // SET-LINESTATE-MASK, SET-MODEMSTATE-MASK, PURGE-DATA
    return -2;
}

} // namespace

void TelnetParser::feed(const char* bytes, qint64 size, Output& out) {
    for (qint64 i = 0; i < size && !failed(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        switch (m_state) {
        case State::Data:
            if (b == kIac)
                m_state = State::Iac;
            else
                out.data.append(char(b));
            break;
        case State::Iac:
            if (b == kIac) {
                out.data.append(char(b));
                m_state = State::Data;
            } else if (b >= kWill && b <= kDont) {
                m_verb = b;
                m_state = State::Verb;
            } else if (b == kSb) {
                m_state = State::SbOption;
            } else {
                m_state = State::Data; // NOP, GA, AYT, a stray SE ...: nothing to do here
            }
            break;
        case State::Verb:
            negotiate(m_verb, b, out);
            m_state = State::Data;
            break;
        case State::SbOption:
            m_sbOption = b;
            m_sb.clear();
            m_state = State::SbData;
            break;
        case State::SbData:
            if (b == kIac) {
                m_state = State::SbIac;
            } else if (m_sb.size() >= kMaxSubnegotiation) {
                fail(QStringLiteral("subnegotiation longer than %1 bytes").arg(kMaxSubnegotiation));
            } else {
                m_sb.append(char(b));
            }
            break;
        case State::SbIac:
            if (b == kSe) {
                endSubnegotiation(out);
                m_state = State::Data;
            } else if (b == kIac) {
                if (m_sb.size() >= kMaxSubnegotiation) {
                    fail(QStringLiteral("subnegotiation longer than %1 bytes")
                             .arg(kMaxSubnegotiation));
                } else {
                    m_sb.append(char(b));
                    m_state = State::SbData;
                }
            } else {
                fail(QStringLiteral("IAC %1 inside a subnegotiation").arg(int(b)));
            }
            break;
        }
    }
}

// An answer goes out only when the option's state changes; the peer's agreement to what this
// side asked needs none.
void TelnetParser::negotiate(unsigned char verb, unsigned char option, Output& out) {
    OptionState& s = m_options[option];
    const bool peerSide = verb == kWill || verb == kWont; // about the peer doing the option
    Side& side = peerSide ? s.his : s.mine;
    const bool wantsOn = verb == kWill || verb == kDo;
    const int direction = peerSide ? 0 : 1;
    if (wantsOn) {
        if (!Accepted(option)) {
            answer(peerSide ? kDont : kWont, option, direction, out);
            return;
        }
        if (side == Side::No)
            answer(peerSide ? kDo : kWill, option, direction, out);
        side = Side::Yes;
    } else {
        if (side == Side::Yes)
            answer(peerSide ? kDont : kWont, option, direction, out);
        side = Side::No;
    }
}

void TelnetParser::answer(unsigned char verb, unsigned char option, int direction, Output& out) {
    unsigned char& count = m_options[option].answers[direction];
    if (count >= kMaxAnswersPerOption)
        return;
    ++count;
    out.reply.append(char(kIac));
    out.reply.append(char(verb));
    out.reply.append(char(option));
}

void TelnetParser::endSubnegotiation(Output& out) {
    if (m_sbOption != kComPortOption)
        return;
    if (m_sb.isEmpty()) {
        fail(QStringLiteral("COM port subnegotiation without a command"));
        return;
    }
    const int code = static_cast<unsigned char>(m_sb.at(0));
    const int length = ValueLength(code);
    const QByteArray value = m_sb.mid(1);
    if (length == -2) {
        fail(QStringLiteral("unknown COM port command %1").arg(code));
        return;
    }
    if (length >= 0 && value.size() != length) {
        fail(QStringLiteral("COM port command %1 with %2 value bytes (wants %3)")
                 .arg(code)
                 .arg(value.size())
                 .arg(length));
        return;
    }
    out.commands.append(ComPortCommand{code, value});
}

void TelnetParser::fail(const QString& why) {
    m_failure = why;
    m_sb.clear();
}

QByteArray TelnetParser::openingNegotiation(bool asClient) {
    QByteArray bytes;
    auto ask = [&](unsigned char verb, unsigned char option) {
        bytes.append(char(kIac));
        bytes.append(char(verb));
        bytes.append(char(option));
        Side& side = verb == kDo ? m_options[option].his : m_options[option].mine;
        if (side == Side::No)
            side = Side::Asked;
    };
    for (unsigned char option : {kBinary, kSuppressGoAhead}) {
        ask(kWill, option);
        ask(kDo, option);
    }
    ask(asClient ? kWill : kDo, kComPortOption);
    return bytes;
}

bool TelnetParser::peerUsesComPort() const {
    const OptionState& s = m_options[kComPortOption];
    return s.his == Side::Yes || s.mine == Side::Yes;
}

QByteArray TelnetParser::escape(const QByteArray& data) {
    QByteArray out;
    out.reserve(data.size());
    for (char c : data) {
        out.append(c);
        if (static_cast<unsigned char>(c) == kIac)
            out.append(c);
    }
    return out;
}

QByteArray TelnetParser::comPortCommand(int code, const QByteArray& value) {
    QByteArray out;
    out.append(char(kIac));
    out.append(char(kSb));
    out.append(char(kComPortOption));
    out.append(char(code));
    out.append(escape(value));
    out.append(char(kIac));
    out.append(char(kSe));
    return out;
}
