#include "engine/dialect/SinumerikTransfer.h"

#include "device/serial/ModemInputs.h"
#include "engine/ProgramReceiver.h"
#include "engine/dialect/DialectContext.h"
#include "tape/ControlChars.h"

namespace {
constexpr int kStartWithXon = 0; // S2
constexpr int kCrLf = 2;         // S4
constexpr int kStopAtEnd = 3;    // S5
constexpr int kWatchDsr = 4;     // S6
constexpr int kTapeFormat = 6;   // S7, S8
constexpr unsigned char kTab = 0x09;
} // namespace

SinumerikTransfer::SinumerikTransfer(DialectContext& context) : m_context(context) {}

bool SinumerikTransfer::bit(int n) const {
    return m_context.settings().dialect.v24Bit(n);
}

bool SinumerikTransfer::xonXoff() const {
    return m_context.settings().handshake == Handshake::XonXoff;
}

void SinumerikTransfer::startRead() {
    m_line.clear();
    m_lines = 0;
    m_dsr.reset();
    if (bit(kStartWithXon) && xonXoff())
        m_state = State::WaitForXon;
    else
        m_state = bit(kTapeFormat) ? State::Leader : State::Program;
}

void SinumerikTransfer::startPunch() {
    m_dsr.reset();
    const ProgramMemory& memory = m_context.program();
    const bool tapeFormat = bit(kTapeFormat);
    QString name;
    if (tapeFormat && !SinumerikPunchFraming::hasHeader(memory)) {
        name = m_context.programName();
        if (!SinumerikPunchFraming::isValidName(name)) {
            m_state = State::Idle;
            m_context.raiseAlarm(
                QString(),
                QStringLiteral("PUNCH: '%1' is no program name (0-9, A-Z, a-z, _; 1 to 24)")
                    .arg(name),
                0);
            return;
        }
    }
    m_state = State::Punching;
    m_framing.emplace(name, tapeFormat, bit(kCrLf), m_context.settings().dialect.endOfTransfer,
                      bit(kStartWithXon) && xonXoff());
    m_context.startFramedPunch(*m_framing);
}

void SinumerikTransfer::received(const char* bytes, int count) {
    for (int i = 0; i < count && m_state != State::Idle; ++i)
        receiveByte(static_cast<unsigned char>(bytes[i]));
}

void SinumerikTransfer::receiveByte(unsigned char byte) {
    if (m_state == State::Punching) {
        if (xonXoff() && (byte == ControlChar::DC3 || byte == ControlChar::DC1))
            m_context.hostFlowControl(byte == ControlChar::DC3);
        return;
    }
    if (m_state == State::WaitForXon) {
        if (byte == ControlChar::DC1)
            m_state = bit(kTapeFormat) ? State::Leader : State::Program;
        return;
    }
    const std::optional<unsigned char> end = m_context.settings().dialect.endOfTransfer;
    if (bit(kStopAtEnd) && end && byte == *end) {
        if (m_state == State::Program && !m_line.isEmpty())
            takeLine();
        if (m_state == State::Idle)
            return;
        m_state = State::Idle;
        m_context.transferDone(EndReason::ProgramEnd);
        return;
    }
    if (byte == ControlChar::LF) {
        takeLine();
        return;
    }
    // S4: CR is removed (bit 2); without bit 2 too, as the program memory holds lines and no
    // line ends. S11: leader and trailer characters, and the handshake's own.
    if (byte < 0x20 && byte != kTab)
        return;
    if (m_line.size() >= ProgramReceiver::kMaxLineChars)
        takeLine();
    if (m_state != State::Idle)
        m_line.append(char(byte));
}

void SinumerikTransfer::takeLine() {
    const QByteArray line = std::exchange(m_line, QByteArray());
    if (m_state == State::Leader) {
        if (!line.startsWith('%'))
            return; // S8: the program starts with its "%" line
        m_state = State::Program;
    }
    ++m_lines;
    if (!m_context.addReceivedLine(QString::fromLatin1(line)))
        m_state = State::Idle;
}

void SinumerikTransfer::reset(bool) {
    m_state = State::Idle;
}

void SinumerikTransfer::holdHost(bool hold) {
    if ((m_state == State::Leader || m_state == State::Program) && xonXoff())
        m_context.writeBytes(QByteArray(1, char(hold ? ControlChar::DC3 : ControlChar::DC1)));
}

void SinumerikTransfer::modemInputsChanged(const ModemInputs& inputs) {
    const bool dropped = m_dsr.value_or(false) && !inputs.dsr;
    m_dsr = inputs.dsr;
    if (dropped && bit(kWatchDsr) && m_state != State::Idle) {
        m_state = State::Idle;
        m_context.raiseAlarm(QString(), QStringLiteral("V.24: DSR off, transfer interrupted"),
                             m_lines + 1);
    }
}
