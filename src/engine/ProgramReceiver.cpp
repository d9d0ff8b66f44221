#include "engine/ProgramReceiver.h"

#include "device/port/CommPort.h"
#include "engine/ReceiverContext.h"
#include "tape/ControlChars.h"
#include "tape/TapeCodes.h"
#include "tape/TapeText.h"

#include <algorithm>
#include <bit>

namespace {
constexpr QLatin1StringView kReceivingText("Recieving Data");
constexpr QLatin1StringView kReadErrorText("Error reading buffer");
} // namespace

ProgramReceiver::ProgramReceiver(CommPort& port, ReceiverContext& context)
    : m_port(port), m_context(context) {
    // Every byte's decoding in each tape code, looked up per byte instead of worked out.
    for (int format : {TapeAscii, TapeIso, TapeEia}) {
        for (int byte = 0; byte < 256; ++byte) {
            const std::optional<unsigned char> c =
                DecodeTapeByte(static_cast<unsigned char>(byte), format);
            Decoded& entry = m_decoding[format][byte];
            entry.dropped = !c;
            entry.value = c.value_or(0);
            entry.plainText = c && isPlainText(*c);
        }
    }
}

// Any tape code other than ISO and EIA is handled as ASCII.
const ProgramReceiver::Decoding& ProgramReceiver::decoding(int tapeCode) const {
    return m_decoding[tapeCode == TapeIso || tapeCode == TapeEia ? tapeCode : TapeAscii];
}

bool ProgramReceiver::stopped() const {
    return m_context.mode() == ControlMode::Stopped;
}

void ProgramReceiver::startProgram() {
    m_lineBuffer.clear();
    m_firstPercentPending = true;
    m_bytesBeforeFirstLine = 0;
    m_foreignCodeBytes = 0;
    m_tapeCodeChecked = false;
}

// ISO has even parity in bit 8, EIA odd parity (channel 5): a READ in one that receives mostly
// bytes of the other's parity and no line end is talking to a host in the other code. Only with
// 8 data bits is the eighth bit seen at all; NUL (blank tape) has no code.
void ProgramReceiver::checkTapeCode(const char* bytes, int count, int tapeCode) {
    if (m_tapeCodeChecked || m_context.mode() != ControlMode::Reading ||
        (tapeCode != TapeIso && tapeCode != TapeEia) || m_context.settings().lineDataBits() != 8)
        return;
    const bool wantEvenParity = tapeCode == TapeIso;
    for (int i = 0; i < count; ++i) {
        const auto raw = static_cast<unsigned char>(bytes[i]);
        if (raw == ControlChar::NUL)
            continue;
        ++m_bytesBeforeFirstLine;
        if ((std::popcount(raw) % 2 == 0) != wantEvenParity)
            ++m_foreignCodeBytes;
    }
    if (m_foreignCodeBytes < kForeignCodeHintBytes ||
        m_foreignCodeBytes * 2 < m_bytesBeforeFirstLine)
        return;
    m_tapeCodeChecked = true;
    m_context.showAlarm(QStringLiteral("received %1 bytes that are not %2: is the host sending %3?")
                            .arg(m_foreignCodeBytes)
                            .arg(QLatin1String(wantEvenParity ? "ISO" : "EIA"),
                                 QLatin1String(wantEvenParity ? "EIA" : "ISO")));
}

void ProgramReceiver::onBytesReceived(int count) {
    if (stopped()) {
        // Nothing is read after RESET. While what RESET sent (DC4, DC3) is still queued, as on a
        // port paced at the line's rate, the input is read and dropped instead: a purge would
        // take the signals with it and the host would never be told to stop.
        if (m_port.OutQueCount() > 0) {
            while (m_port.ReadBuf(m_receiveBuffer.data(), kReceiveBufferBytes) > 0) {
            }
        } else {
            m_port.PurgeReadWrite();
        }
        return;
    }
    const qint64 wanted = std::clamp<qint64>(count, 0, kReceiveBufferBytes);
    qint64 n = m_port.ReadBuf(m_receiveBuffer.data(), wanted);
    if (n < 0) {
        m_context.showStatus(kReadErrorText);
        n = 0;
    }
    n = std::min<qint64>(n, wanted);
    m_context.countReceived(n);
    processBlock(m_receiveBuffer.data(), static_cast<int>(n));
}

void ProgramReceiver::processBlock(const char* bytes, int count) {
    const auto punching = [this] { return m_context.mode() == ControlMode::Punching; };
    bool xoffSent = false;
    if (count > kHoldBackAboveBytes && !punching()) {
        xoffSent = true;
        writeSignal(ControlChar::DC3);
    }
    // Characters of plain text are gathered and added to the line in one piece; the run is added
    // before anything else is done with the line.
    int run = 0;
    const auto addRun = [&] {
        if (run > 0)
            m_lineBuffer.append(QLatin1StringView(m_textRun.data(), run));
        run = 0;
    };
    const int tapeCode = m_context.tapeCode();
    checkTapeCode(bytes, count, tapeCode);
    const Decoding& table = decoding(tapeCode);
    for (int i = 0; i < count; ++i) {
        if (stopped()) {
            addRun();
            return; // the rest of the block is discarded, and no DC1 follows
        }
        const auto raw = static_cast<unsigned char>(bytes[i]);
        // EIA has no code for DC1 and DC3: while a punch runs the raw bytes stand for them.
        if (tapeCode == TapeEia && (raw == ControlChar::DC1 || raw == ControlChar::DC3) &&
            punching()) {
            addRun();
            m_context.hostFlowControl(raw == ControlChar::DC3);
            continue;
        }
        const Decoded c = table[raw];
        if (c.dropped)
            continue;
        if (c.plainText && m_lineBuffer.size() + run < kMaxLineChars) {
            m_textRun[run++] = static_cast<char>(c.value);
            continue;
        }
        addRun();
        handleCharacter(c.value);
    }
    addRun();
    // A block whose last byte ended the program (or that filled the memory) gets no DC1 either:
    // the host has been told to stop.
    if (xoffSent && !punching() && !stopped())
        writeSignal(ControlChar::DC1);
}

// A character that only adds to the line: no control character the receiver acts on or drops.
bool ProgramReceiver::isPlainText(unsigned char c) {
    switch (c) {
    case ControlChar::NUL:
    case ControlChar::ETX:
    case ControlChar::EOT:
    case ControlChar::LF:
    case ControlChar::CR:
    case ControlChar::DC1:
    case ControlChar::DC2:
    case ControlChar::DC3:
    case ControlChar::DC4:
    case ControlChar::ESC:
        return false;
    default:
        return true;
    }
}

void ProgramReceiver::handleCharacter(unsigned char c) {
    switch (c) {
    case ControlChar::NUL:
    case ControlChar::ETX:
    case ControlChar::EOT:
    case ControlChar::CR:
    case ControlChar::ESC:
        return;
    case ControlChar::DC1:
    case ControlChar::DC3:
        if (m_context.mode() == ControlMode::Punching)
            m_context.hostFlowControl(c == ControlChar::DC3);
        return;
    case ControlChar::LF:
        lineEnd();
        return;
    case ControlChar::DC2:
        m_context.showStatus(kReceivingText);
        return;
    case ControlChar::DC4:
        if (m_context.settings().endCharacter == EndCharacter::Dc4)
            endOfProgram(EndReason::EndCharacter);
        return;
    default:
        break;
    }
    if (m_lineBuffer.size() >= kMaxLineChars) {
        // A full line goes to the program memory as it is; this character starts the next.
        if (!addLine())
            return;
    }
    m_lineBuffer.append(TapeByteToChar(c));
}

void ProgramReceiver::lineEnd() {
    if (m_context.mode() == ControlMode::Punching) {
        m_lineBuffer.clear(); // the host's text is dropped while a punch runs
        return;
    }
    if (m_context.settings().secondPercent && m_lineBuffer.contains(QLatin1Char('%'))) {
        if (!m_firstPercentPending) {
            endOfProgram(EndReason::SecondPercent);
            return;
        }
        m_firstPercentPending = false;
    }
    addLine();
}

// The line goes to the program memory, even when it is empty (two LF in a row), and the buffer
// is emptied; false when the memory filled up with it and the transfer stopped.
bool ProgramReceiver::addLine() {
    m_tapeCodeChecked = true; // a line arrived: the host speaks the code
    const QString line = std::exchange(m_lineBuffer, QString());
    return m_context.addReceivedLine(line);
}

void ProgramReceiver::endOfProgram(EndReason reason) {
    if (!m_lineBuffer.isEmpty() && !addLine())
        return; // the memory filled up with this line: that stop has told the host already
    m_context.endProgram(reason);
}

void ProgramReceiver::writeSignal(unsigned char byte) {
    if (m_port.HasPeer() && m_port.WriteChar(byte))
        m_context.countSignalSent(byte);
}
