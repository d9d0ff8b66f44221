#include "engine/ProgramReceiver.h"

#include "device/port/CommPort.h"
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
    : m_comm(comm), m_engine(engine), m_commands(commands) {
    // Every byte's decoding in each tape code, looked up per byte instead of worked out.
    for (int format : {TapeAscii, TapeIso, TapeEia}) {
        for (int byte = 0; byte < 256; ++byte) {
            const std::optional<unsigned char> c =
                DecodeTapeByte(static_cast<unsigned char>(byte), format);
            Decoded& entry = m_decoding[format][byte];
            entry.dropped = !c;
            entry.value = c.value_or(0);
            entry.plainText = c && IsPlainText(*c);
        }
    }
}

// Any tape code other than ISO and EIA is handled as ASCII.
const ProgramReceiver::Decoding& ProgramReceiver::decoding(int formatType) const {
    return m_decoding[formatType == TapeIso || formatType == TapeEia ? formatType : TapeAscii];
}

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
    // Characters of plain text are gathered and added to LineBuffer in one piece. Events can run
    // only where a line ends, at DC2 and DC4, and where the 1000-character rule passes a line on;
    // the run is added before each of those, so LineBuffer is always whole when anyone looks.
    int run = 0;
    const auto addRun = [&] {
        if (run > 0)
            m_engine.state().LineBuffer.append(QLatin1StringView(m_textRun.data(), run));
        run = 0;
    };
    // StopRequested and FormatType can change only where events run, so they are read again
    // after each character that is handled on its own.
    const Decoding* table = &decoding(state.FormatType);
    qsizetype lineLength = state.LineBuffer.size();
    for (int i = 0; i < count; ++i) {
        if (state.StopRequested) {
            addRun();
            return; // the rest of the block is discarded, and no DC1 follows
        }
        const auto raw = static_cast<unsigned char>(bytes[i]);
        // EIA has no code for DC1 and DC3: while a punch runs the raw bytes stand for them.
        if (state.Punching && state.FormatType == TapeEia &&
            (raw == ControlChar::DC1 || raw == ControlChar::DC3)) {
            addRun();
            hostFlowControl(raw);
            continue;
        }
        const Decoded c = (*table)[raw];
        if (c.dropped)
            continue;
        if (c.plainText && lineLength + run < kMaxLineChars) {
            m_textRun[run++] = static_cast<char>(c.value);
            continue;
        }
        addRun();
        handleCharacter(c.value);
        table = &decoding(state.FormatType);
        lineLength = state.LineBuffer.size();
    }
    addRun();
    // A block whose last byte ended the program (or that RESET stopped) gets no DC1 either:
    // the host has been told to stop.
    if (xoffSent && !state.Punching && !state.StopRequested)
        writeSignal(ControlChar::DC1);
}

// A character that only adds to the line: no control character the receiver acts on or drops.
bool ProgramReceiver::IsPlainText(unsigned char c) {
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
        const bool added = AddReceivedLine(line);
        m_engine.state().LineBuffer.clear();
        if (!added)
            return; // the memory filled up with this line: that stop has told the host already
    }
    m_engine.noteEndReason(reason);
    m_commands.ResetButtonClick();
    if (m_engine.settings().checkLines) {
        m_engine.setDripFeedTimerActive(false);
        m_engine.setRepeatTimerActive(true);
    }
}

bool ProgramReceiver::AddReceivedLine(const QString& Line) {
    ProgramMemory& memory = m_engine.programMemory();
    memory.appendLine(Line);
    ++m_engine.mutableCounters().linesReceived;
    if (memory.memoryBytes() >= m_engine.settings().maxProgramBytes) {
        // Everything received up to the limit stays; the host is told to stop.
        m_engine.stopForFullMemory(false);
        return false;
    }
    const int index = memory.lineCount() - 1;
    m_engine.setActiveLine(index);
    if (m_engine.settings().checkLines)
        CheckReceivedLine(index, Line);
    // The view repaints itself when lines are appended to the memory it shows.
    return true;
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
