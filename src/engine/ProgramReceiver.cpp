#include "engine/ProgramReceiver.h"

#include "device/CommPort.h"
#include "engine/ControlEngine.h"
#include "engine/TransferCommands.h"
#include "tape/ControlChars.h"
#include "tape/ProgramMemory.h"
#include "tape/TapeCodes.h"
#include "tape/TapeText.h"

#include <QLocale>
#include <algorithm>

namespace {
constexpr QLatin1StringView kReceivingText("Recieving Data");
constexpr QLatin1StringView kReadErrorText("Error reading buffer");
} // namespace

ProgramReceiver::ProgramReceiver(CommPort& comm, ControlEngine& engine, TransferCommands& commands)
    : m_comm(comm), m_engine(engine), m_commands(commands) {}

void ProgramReceiver::Comm1RxChar(int Count) {
    if (m_engine.state().StopRequested) {
        m_commands.PurgePort();
        return;
    }
    const qint64 wanted = std::clamp<qint64>(Count, 0, kReceiveBufferBytes);
    qint64 n = m_comm.ReadBuf(m_receiveBuffer.data(), wanted);
    if (n < 0) {
        SetStatusText(kReadErrorText);
        n = 0;
    }
    n = std::min<qint64>(n, wanted);
    m_engine.mutableCounters().bytesReceived += n;
    ProcessBlock(m_receiveBuffer.data(), static_cast<int>(n));
}

void ProgramReceiver::ProcessBlock(const char* bytes, int count) {
    const TransferState& state = m_engine.state();
    bool xoffSent = false;
    if (count > kHoldBackAboveBytes && !state.Punching) {
        xoffSent = true;
        writeSignal(ControlChar::DC3);
    }
    for (int i = 0; i < count; ++i) {
        if (state.StopRequested)
            return; // the rest of the block is discarded, and no DC1 follows
        const auto raw = static_cast<unsigned char>(bytes[i]);
        // EIA has no code for DC1 and DC3: while a punch runs the raw bytes stand for them.
        if (state.Punching && state.FormatType == TapeEia &&
            (raw == ControlChar::DC1 || raw == ControlChar::DC3)) {
            hostFlowControl(raw);
            continue;
        }
        const auto c = DecodeTapeByte(raw, state.FormatType);
        if (c)
            handleCharacter(*c);
    }
    // A block whose last byte ended the program (or that RESET stopped) gets no DC1 either:
    // the host has been told to stop.
    if (xoffSent && !state.Punching && !state.StopRequested)
        writeSignal(ControlChar::DC1);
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
        if (m_engine.state().Punching)
            hostFlowControl(c);
        return;
    case ControlChar::LF:
        lineEnd();
        return;
    case ControlChar::DC2:
        SetStatusText(kReceivingText);
        return;
    case ControlChar::DC4:
        if (m_engine.settings().endCharacter == EndCharacter::Dc4)
            endOfTransfer(EndReason::EndCharacter);
        return;
    default:
        break;
    }
    QString& lineBuffer = m_engine.state().LineBuffer;
    if (lineBuffer.size() >= kMaxLineChars) {
        // A full line goes to the program memory as it is; this character starts the next.
        const QString line = lineBuffer;
        AddReceivedLine(line);
        m_engine.state().LineBuffer.clear();
    }
    m_engine.state().LineBuffer.append(TapeByteToChar(c));
}

void ProgramReceiver::lineEnd() {
    TransferState& state = m_engine.state();
    if (state.Punching) {
        state.LineBuffer.clear();
        return;
    }
    if (m_engine.settings().secondPercent && state.LineBuffer.contains(QLatin1Char('%'))) {
        if (!state.FirstPercentPending) {
            endOfTransfer(EndReason::SecondPercent);
            return;
        }
        state.FirstPercentPending = false;
    }
    const QString line = state.LineBuffer;
    AddReceivedLine(line);
    m_engine.state().LineBuffer.clear();
}

void ProgramReceiver::endOfTransfer(EndReason reason) {
    TransferState& state = m_engine.state();
    if (!state.LineBuffer.isEmpty()) {
        const QString line = state.LineBuffer;
        AddReceivedLine(line);
        m_engine.state().LineBuffer.clear();
    }
    m_engine.noteEndReason(reason);
    m_commands.ResetButtonClick();
    if (m_engine.settings().checkLines) {
        m_engine.setDripFeedTimerActive(false);
        m_engine.setRepeatTimerActive(true);
    }
}

void ProgramReceiver::AddReceivedLine(const QString& Line) {
    ProgramMemory& memory = m_engine.programMemory();
    memory.appendLine(Line);
    ++m_engine.mutableCounters().linesReceived;
    const int index = memory.lineCount() - 1;
    m_engine.setActiveLine(index);
    if (m_engine.settings().checkLines)
        CheckReceivedLine(index, Line);
    // The view repaints itself when lines are appended to the memory it shows.
}

void ProgramReceiver::CheckReceivedLine(int Index, const QString& Line) {
    // A line beyond the end of the reference text counts as differing.
    const QStringList& reference = m_engine.referenceText();
    const bool matches = Index < reference.size() && reference.at(Index) == Line;
    if (!matches)
        m_engine.addError(QLocale::c().toString(Index) + QLatin1Char(':') + Line);
}

void ProgramReceiver::SetStatusText(const QString& Text) {
    m_engine.setStatusText(Text);
}

// The host's DC3 holds the punch until its DC1; whether the punch obeys is the punch's matter.
void ProgramReceiver::hostFlowControl(unsigned char c) {
    m_engine.state().HostHold = c == ControlChar::DC3;
}

void ProgramReceiver::writeSignal(unsigned char byte) {
    if (m_comm.WriteChar(byte)) {
        TransferCounters& counters = m_engine.mutableCounters();
        ++counters.bytesSent;
        if (byte == ControlChar::DC1)
            ++counters.dc1Sent;
        else if (byte == ControlChar::DC3)
            ++counters.dc3Sent;
    }
}
