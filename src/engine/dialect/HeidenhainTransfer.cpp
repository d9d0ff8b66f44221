#include "engine/dialect/HeidenhainTransfer.h"

#include "device/serial/ModemInputs.h"
#include "engine/ProgramReceiver.h"
#include "engine/dialect/DialectContext.h"
#include "tape/BlockCheck.h"
#include "tape/ControlChars.h"
#include "tape/ProgramMemory.h"

#include <tuple>

namespace {

constexpr unsigned char kAck = 0x06;
constexpr unsigned char kNak = 0x15;
constexpr int kMaxNameChars = 8;

QString Incorrect(char code) {
    return QStringLiteral("TRANSFERRED DATA INCORRECT ") + QLatin1Char(code);
}

// "<n> <first> <second> ...": the words of a line whose first is a block number.
bool NumberedWords(const QString& line, const char* first, const char* second, QStringList* words) {
    *words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words->size() < 3 || words->at(1) != QLatin1String(first) ||
        words->at(2) != QLatin1String(second))
        return false;
    bool number = false;
    words->at(0).toUInt(&number);
    return number;
}

} // namespace

HeidenhainTransfer::HeidenhainTransfer(DialectContext& context) : m_context(context) {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { onTimeout(); });
}

HeidenhainTransfer::~HeidenhainTransfer() {
    m_timer.stop();
}

std::optional<QString> HeidenhainTransfer::beginProgramName(const QString& line) {
    QStringList words;
    if (!NumberedWords(line, "BEGIN", "PGM", &words) || words.size() < 4)
        return std::nullopt;
    return words.at(3);
}

bool HeidenhainTransfer::isEndProgram(const QString& line) {
    QStringList words;
    return NumberedWords(line, "END", "PGM", &words);
}

QString HeidenhainTransfer::headerName(const QString& setting, const ProgramMemory& memory,
                                       const QString& loadedName) {
    QString name = setting;
    for (int i = 0; name.isEmpty() && i < memory.lineCount(); ++i) {
        if (const std::optional<QString> begin = beginProgramName(memory.line(i)))
            name = *begin;
    }
    if (name.isEmpty())
        name = loadedName;
    return name.left(kMaxNameChars);
}

bool HeidenhainTransfer::blockwise() const {
    return m_context.settings().dialect.blockwise;
}

void HeidenhainTransfer::write(unsigned char byte) {
    m_context.writeBytes(QByteArray(1, char(byte)));
}

void HeidenhainTransfer::startRead() {
    m_timer.stop();
    m_lines = 0;
    m_naks = 0;
    m_line.clear();
    m_open = false;
    m_found = false;
    m_hold = false;
    m_ackPending = false;
    m_dsrChecked = false;
    m_wanted = blockwise() ? QString() : m_context.settings().dialect.programName;
    m_storing = m_wanted.isEmpty();
    if (!blockwise()) {
        m_state = State::StandardRead;
        write(ControlChar::DC1); // H4
        return;
    }
    // H12: the header asks for the file.
    const QByteArray name = m_context.programName().left(kMaxNameChars).toLatin1();
    m_out = BlockCheck::Frame(BlockCheck::SOH, "H" + name + "E",
                              m_context.settings().dialect.bccNotControl);
    if (m_context.settings().dialect.dc1AfterBlock)
        m_out.append(char(ControlChar::DC1));
    m_readHeader = true;
    m_outIsLine = false;
    sendBlock();
}

void HeidenhainTransfer::startPunch() {
    m_timer.stop();
    m_naks = 0;
    m_hold = false;
    m_dsrChecked = false;
    if (!blockwise()) {
        m_state = State::StandardPunch;
        m_context.startFramedPunch(m_framing);
        return;
    }
    // H11: the header with A, then each line as a block.
    const ProgramMemory& memory = m_context.program();
    std::tie(m_next, m_end) = m_framing.lineRange(memory);
    const QByteArray name =
        headerName(m_context.settings().dialect.programName, memory, m_context.programName())
            .toLatin1();
    m_out = BlockCheck::Frame(BlockCheck::SOH, "H" + name + "A",
                              m_context.settings().dialect.bccNotControl);
    if (m_context.settings().dialect.dc1AfterBlock)
        m_out.append(char(ControlChar::DC1));
    m_readHeader = false;
    m_outIsLine = false;
    sendBlock();
}

void HeidenhainTransfer::received(const char* bytes, int count) {
    for (int i = 0; i < count && m_state != State::Idle; ++i)
        receiveByte(static_cast<unsigned char>(bytes[i]));
}

void HeidenhainTransfer::receiveByte(unsigned char byte) {
    switch (m_state) {
    case State::Idle:
    case State::WaitingForReset:
        return;
    case State::StandardRead:
        standardReadByte(byte);
        return;
    case State::StandardPunch:
        if (byte == ControlChar::DC3 || byte == ControlChar::DC1)
            m_context.hostFlowControl(byte == ControlChar::DC3);
        return;
    case State::SendWaitAck:
    case State::SendHeld:
        // H19: the flow is held by ACK / NAK alone.
        if (m_state == State::SendWaitAck && byte == kAck)
            onAck();
        else if (m_state == State::SendWaitAck && byte == kNak)
            onNak();
        return;
    case State::ReadWaitBlock:
        if (byte == BlockCheck::STX) {
            m_timer.stop();
            m_in = QByteArray(1, char(byte));
            m_overlong = false;
            m_state = State::ReadBlock;
        } else if (byte == ControlChar::ETX) {
            m_timer.stop();
            endOfFile();
        } else if (byte == BlockCheck::SOH) {
            m_timer.stop();
            m_in = QByteArray(1, char(byte));
            m_overlong = false;
            m_state = State::ReadErrorText;
        }
        return; // DC1, NUL and the rest are ignored
    case State::ReadBlock:
    case State::ReadErrorText:
        if (m_in.size() <= ProgramReceiver::kMaxLineChars + 2)
            m_in.append(char(byte));
        else
            m_overlong = true; // bounded: such a block cannot be right
        if (byte == BlockCheck::ETB) {
            if (m_overlong)
                m_in.append(char(byte));
            m_state = m_state == State::ReadBlock ? State::ReadBcc : State::ReadErrorBcc;
        }
        return;
    case State::ReadBcc:
        checkBlock(byte);
        return;
    case State::ReadErrorBcc: {
        // H20: the host's error text; the TNC acknowledges it and shows it.
        write(kAck);
        const QByteArray text = m_in.mid(1, m_in.size() - 2).trimmed();
        fail(QString::fromLatin1(text));
        return;
    }
    }
}

void HeidenhainTransfer::standardReadByte(unsigned char byte) {
    switch (byte) {
    case ControlChar::ETX:
        endOfFile();
        return;
    case ControlChar::LF: {
        takeLine(QString::fromLatin1(std::exchange(m_line, QByteArray())));
        return;
    }
    default:
        break;
    }
    if (byte < 0x20)
        return; // NUL, CR and other control characters
    if (m_line.size() >= ProgramReceiver::kMaxLineChars)
        takeLine(QString::fromLatin1(std::exchange(m_line, QByteArray())));
    if (m_state == State::StandardRead)
        m_line.append(char(byte));
}

// A received line: the program search (standard READ with a name, H7), the program's bounds
// (H9) and the memory.
void HeidenhainTransfer::takeLine(const QString& line) {
    const std::optional<QString> begin = beginProgramName(line);
    if (!m_storing) {
        if (!begin || *begin != m_wanted)
            return;
        m_storing = true;
        m_found = true;
    }
    if (begin)
        m_open = true;
    ++m_lines;
    if (!m_context.addReceivedLine(line)) {
        m_state = State::Idle; // the memory is full: that stop has told the host
        m_timer.stop();
        return;
    }
    if (isEndProgram(line)) {
        m_open = false;
        if (!m_wanted.isEmpty())
            m_storing = false;
    }
}

void HeidenhainTransfer::endOfFile() {
    if (!m_line.isEmpty())
        takeLine(QString::fromLatin1(std::exchange(m_line, QByteArray())));
    if (m_state == State::Idle)
        return;
    if (!m_wanted.isEmpty() && !m_found) {
        m_state = State::WaitingForReset; // H7: no message; RESET ends it
        return;
    }
    if (m_context.settings().dialect.eotAfterEtx)
        write(ControlChar::EOT); // H4, H12, H21
    if (m_open) {
        m_state = State::Idle;
        m_context.raiseAlarm(QString(), QStringLiteral("PROGRAM INCOMPLETE"), m_lines);
        return;
    }
    finish(EndReason::ProgramEnd);
}

// ---- blockwise, sending side ----

void HeidenhainTransfer::sendBlock() {
    if (m_outIsLine && (m_hold || m_context.feedHold())) {
        m_state = State::SendHeld; // the end of the hold sends it
        return;
    }
    m_context.writeBytes(m_out);
    m_state = State::SendWaitAck;
    m_timer.start(m_context.settings().dialect.ackTimeoutMs);
}

void HeidenhainTransfer::sendNextLine() {
    if (m_next >= m_end || m_next >= m_context.program().lineCount()) {
        m_context.writeBytes(QByteArray("\x03\x04", 2)); // ETX EOT
        finish(EndReason::Completed);
        return;
    }
    m_context.showActiveLine(m_next);
    m_out = BlockCheck::Frame(BlockCheck::STX, m_context.program().lineLatin1(m_next),
                              m_context.settings().dialect.bccNotControl);
    if (m_context.settings().dialect.dc1AfterBlock)
        m_out.append(char(ControlChar::DC1));
    m_outIsLine = true;
    sendBlock();
}

void HeidenhainTransfer::onAck() {
    m_timer.stop();
    m_naks = 0;
    if (m_readHeader) {
        m_readHeader = false;
        waitForBlock();
        return;
    }
    if (m_outIsLine) {
        m_context.countSentLines(1);
        ++m_next;
    }
    sendNextLine();
}

void HeidenhainTransfer::onNak() {
    m_timer.stop();
    if (++m_naks >= m_context.settings().dialect.blockRetries) {
        fail(Incorrect('E')); // H14: NAK received too often
        return;
    }
    m_context.writeBytes(m_out); // the same block again
    m_timer.start(m_context.settings().dialect.ackTimeoutMs);
}

// ---- blockwise, receiving side ----

void HeidenhainTransfer::waitForBlock() {
    m_state = State::ReadWaitBlock;
    m_timer.start(m_context.settings().dialect.ackTimeoutMs);
}

void HeidenhainTransfer::checkBlock(unsigned char bcc) {
    if (!m_overlong && BlockCheck::Compute(m_in) == (bcc & 0x7F)) {
        m_naks = 0;
        // The blank BccNotControl puts before ETB is no part of the line.
        QByteArray line = m_in.mid(1, m_in.size() - 2);
        while (line.endsWith(' '))
            line.chop(1);
        takeLine(QString::fromLatin1(line));
        if (m_state == State::Idle)
            return;
        m_state = State::ReadWaitBlock;
        if (m_hold) {
            m_ackPending = true; // the end of the hold answers
            return;
        }
        answer(kAck);
        return;
    }
    answer(kNak);
    if (++m_naks >= m_context.settings().dialect.blockRetries)
        fail(Incorrect('M')); // H14: NAK sent too often
}

void HeidenhainTransfer::answer(unsigned char byte) {
    write(byte);
    waitForBlock();
}

void HeidenhainTransfer::onTimeout() {
    if (m_state == State::SendWaitAck || m_state == State::ReadWaitBlock)
        fail(Incorrect('N')); // H15
}

// ---- both ----

void HeidenhainTransfer::fail(const QString& text) {
    m_timer.stop();
    m_state = State::Idle;
    write(ControlChar::EOT); // H14: EOT tells the other side of the error
    m_context.raiseAlarm(QString(), text, m_outIsLine ? m_next + 1 : m_lines + 1);
}

void HeidenhainTransfer::finish(EndReason reason) {
    m_timer.stop();
    m_state = State::Idle;
    m_context.transferDone(reason);
}

void HeidenhainTransfer::reset(bool) {
    if (m_state != State::Idle)
        write(ControlChar::EOT);
    stop();
}

void HeidenhainTransfer::stop() {
    m_timer.stop();
    m_state = State::Idle;
}

void HeidenhainTransfer::holdHost(bool hold) {
    m_hold = hold;
    switch (m_state) {
    case State::StandardRead:
        write(hold ? ControlChar::DC3 : ControlChar::DC1); // H5
        return;
    case State::ReadWaitBlock:
        if (!hold && m_ackPending) {
            m_ackPending = false;
            answer(kAck);
        }
        return;
    case State::SendHeld:
        if (!hold)
            sendBlock();
        return;
    default:
        return;
    }
}

// H22: the interface not ready at the start.
void HeidenhainTransfer::modemInputsChanged(const ModemInputs& inputs) {
    if (m_dsrChecked || m_state == State::Idle)
        return;
    m_dsrChecked = true;
    if (!inputs.dsr) {
        m_timer.stop();
        m_state = State::Idle;
        m_context.raiseAlarm(QString(), QStringLiteral("EXT. OUTPUT/INPUT NOT READY"), 0);
    }
}
