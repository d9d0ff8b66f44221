#include "engine/dialect/FanucTransfer.h"

#include "device/serial/ModemInputs.h"
#include "engine/ProgramReceiver.h"
#include "engine/dialect/DialectContext.h"
#include "tape/ControlChars.h"
#include "tape/TapeCodes.h"

#include <bit>

namespace {
constexpr unsigned char kDel = 0x7F;
constexpr unsigned char kNak = 0x15;
constexpr unsigned char kSyn = 0x16;
} // namespace

FanucTransfer::FanucTransfer(DialectContext& context) : m_context(context) {}

int FanucTransfer::tapeCode() const {
    return m_context.settings().tapeCode();
}

// F12: the characters a FANUC tape reader takes in ISO; NUL and DEL are tape feed.
bool FanucTransfer::isIsoCharacter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case ' ':
    case '%':
    case '(':
    case ')':
    case '+':
    case '-':
    case '.':
    case '/':
    case '*':
    case '#':
    case '=':
    case '[':
    case ']':
    case ':':
    case ControlChar::LF:
    case ControlChar::CR:
    case ControlChar::NUL:
    case kDel:
        return true;
    default:
        return false;
    }
}

void FanucTransfer::writeSignal(unsigned char code) {
    m_context.writeBytes(FanucPunchFraming::signal(code, tapeCode()));
}

void FanucTransfer::startRead() {
    m_state = State::LabelSkip;
    m_block.clear();
    m_blocks = 0;
    m_dsr.reset();
    writeSignal(ControlChar::DC1);
}

void FanucTransfer::startPunch() {
    m_state = State::Punching;
    m_dsr.reset();
    m_framing.emplace(tapeCode(), m_context.settings().dialect.eobLfCrCr);
    m_context.startFramedPunch(*m_framing);
}

void FanucTransfer::received(const char* bytes, int count) {
    for (int i = 0; i < count && m_state != State::Idle; ++i)
        receiveByte(static_cast<unsigned char>(bytes[i]));
}

void FanucTransfer::receiveByte(unsigned char raw) {
    if (m_state == State::Punching) {
        // The host's holds, with or without the ISO parity bit (F18).
        const unsigned char c = raw & 0x7F;
        if (c == ControlChar::DC3 || c == ControlChar::DC1)
            m_context.hostFlowControl(c == ControlChar::DC3);
        return;
    }
    const int code = tapeCode();
    unsigned char c = raw & 0x7F;
    if (code == TapeIso && m_context.settings().lineDataBits() == 8 &&
        std::popcount(raw) % 2 == 1) {
        alarm("001", "TH PARITY ALARM");
        return;
    }
    if (code == TapeEia) {
        if (raw == ControlChar::CR)
            return;
        const std::optional<unsigned char> decoded = DecodeTapeByte(raw, TapeEia);
        if (!decoded)
            return;
        c = *decoded;
    } else if (code == TapeIso && !isIsoCharacter(c)) {
        alarm("001", "TH PARITY ALARM");
        return;
    }
    if (c == ControlChar::NUL || c == kDel || c == ControlChar::CR)
        return; // tape feed; CR next to LF is part of the end of block (F11)
    if (m_state == State::LabelSkip) {
        if (c == ControlChar::LF)
            m_state = State::Program; // F8: the label ends with the first end of block
        return;
    }
    if (c == '%') {
        endProgram();
        return;
    }
    if (c == ControlChar::LF) {
        closeBlock();
        return;
    }
    if (m_block.size() >= ProgramReceiver::kMaxLineChars) {
        // A block longer than a line of the memory goes in as it is (memory stays bounded).
        if (!m_context.addReceivedLine(QString::fromLatin1(std::exchange(m_block, QByteArray()))))
            m_state = State::Idle;
        else
            ++m_blocks;
    }
    m_block.append(char(c));
}

// F13: the characters from the one after an end of block up to and including the next one.
void FanucTransfer::closeBlock() {
    if (m_context.settings().dialect.tvCheck && (m_block.size() + 1) % 2 == 1) {
        alarm("002", "TV PARITY ALARM");
        return;
    }
    ++m_blocks;
    if (!m_context.addReceivedLine(QString::fromLatin1(std::exchange(m_block, QByteArray()))))
        m_state = State::Idle; // the memory is full: that stop has told the host
}

// F9: the program ends at the "%" after it; the reader stops.
void FanucTransfer::endProgram() {
    if (!m_block.isEmpty()) {
        ++m_blocks;
        if (!m_context.addReceivedLine(QString::fromLatin1(std::exchange(m_block, QByteArray())))) {
            m_state = State::Idle;
            return;
        }
    }
    m_state = State::Idle;
    writeSignal(ControlChar::DC3);
    m_context.transferDone(EndReason::ProgramEnd);
}

// F7, F19: DC3 (reading) or DC4 (punching), and with the remote buffer NAK.
void FanucTransfer::alarm(const char* number, const char* text) {
    const bool punching = m_state == State::Punching;
    m_state = State::Idle;
    writeSignal(punching ? ControlChar::DC4 : ControlChar::DC3);
    if (m_context.settings().dialect.remoteBuffer)
        m_context.writeBytes(QByteArray(1, char(kNak)));
    m_context.raiseAlarm(QLatin1String(number), QLatin1String(text), m_blocks + 1);
}

void FanucTransfer::reset(bool punching) {
    m_state = State::Idle;
    writeSignal(punching ? ControlChar::DC4 : ControlChar::DC3);
    if (m_context.settings().dialect.remoteBuffer)
        m_context.writeBytes(QByteArray(1, char(kSyn)));
}

void FanucTransfer::holdHost(bool hold) {
    if (m_state == State::LabelSkip || m_state == State::Program)
        writeSignal(hold ? ControlChar::DC3 : ControlChar::DC1);
}

void FanucTransfer::overrunExceeded(int) {
    if (m_state == State::LabelSkip || m_state == State::Program)
        alarm("087", "BUFFER OVERFLOW");
}

void FanucTransfer::modemInputsChanged(const ModemInputs& inputs) {
    const bool dropped = m_dsr.value_or(false) && !inputs.dsr;
    m_dsr = inputs.dsr;
    if (dropped && m_state != State::Idle)
        alarm("086", "DR SIGNAL OFF");
}
