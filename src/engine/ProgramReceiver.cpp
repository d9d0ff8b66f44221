#include "engine/ProgramReceiver.h"

#include "engine/Panel.h"
#include "tape/ProgramMemory.h"
#include "device/CommPort.h"
#include "tape/ControlChars.h"
#include "tape/TapeCodes.h"
#include "tape/TapeText.h"
#include "engine/TransferCommands.h"
#include "engine/TransferState.h"

#include <QLocale>
#include <algorithm>

namespace {
const QString kReceivingText = QStringLiteral("Recieving Data");
const QString kReadErrorText = QStringLiteral("Error reading buffer");
const QString kEndCharDc4 = QStringLiteral("#20");
} // namespace

ProgramReceiver::ProgramReceiver(CommPort& comm, Panel& panel, TransferCommands& commands)
    : m_comm(comm), m_panel(panel), m_commands(commands) {}

void ProgramReceiver::Comm1RxChar(int Count) {
    if (Transfer.StopRequested) {
        m_commands.PurgePort();
        return;
    }
    const qint64 wanted = std::clamp<qint64>(Count, 0, kReceiveBufferBytes);
    qint64 n = m_comm.ReadBuf(m_receiveBuffer.data(), wanted);
    if (n < 0) {
        SetStatusText(kReadErrorText);
        n = 0;
    }
    ProcessBlock(m_receiveBuffer.data(), static_cast<int>(std::min<qint64>(n, wanted)));
}

void ProgramReceiver::ProcessBlock(const char* bytes, int count) {
    bool xoffSent = false;
    if (count > kHoldBackAboveBytes && !Transfer.Punching) {
        xoffSent = true;
        writeSignal(ControlChar::DC3);
    }
    for (int i = 0; i < count; ++i) {
        if (Transfer.StopRequested)
            return; // the rest of the block is discarded, and no DC1 follows
        const auto c = DecodeTapeByte(static_cast<unsigned char>(bytes[i]), Transfer.FormatType);
        if (c)
            handleCharacter(*c);
    }
    // A block whose last byte ended the program (or that RESET stopped) gets no DC1 either:
    // the host has been told to stop.
    if (xoffSent && !Transfer.Punching && !Transfer.StopRequested)
        writeSignal(ControlChar::DC1);
}

void ProgramReceiver::handleCharacter(unsigned char c) {
    switch (c) {
    case ControlChar::NUL:
    case ControlChar::ETX:
    case ControlChar::EOT:
    case ControlChar::CR:
    case ControlChar::DC1:
    case ControlChar::DC3:
    case ControlChar::ESC:
        return;
    case ControlChar::LF:
        lineEnd();
        return;
    case ControlChar::DC2:
        SetStatusText(kReceivingText);
        return;
    case ControlChar::DC4:
        if (m_panel.selectedItemText(PickList::EndChar) == kEndCharDc4)
            endOfTransfer();
        return;
    default:
        break;
    }
    if (Transfer.LineBuffer.size() >= kMaxLineChars) {
        // A full line goes to the program memory as it is; this character starts the next.
        const QString line = Transfer.LineBuffer;
        AddReceivedLine(line);
        Transfer.LineBuffer.clear();
    }
    Transfer.LineBuffer.append(TapeByteToChar(c));
}

void ProgramReceiver::lineEnd() {
    if (Transfer.Punching) {
        Transfer.LineBuffer.clear();
        return;
    }
    if (m_panel.isTicked(Option::SecondPercent) && Transfer.LineBuffer.contains(QLatin1Char('%'))) {
        if (!Transfer.FirstPercentPending) {
            endOfTransfer();
            return;
        }
        Transfer.FirstPercentPending = false;
    }
    const QString line = Transfer.LineBuffer;
    AddReceivedLine(line);
    Transfer.LineBuffer.clear();
}

void ProgramReceiver::endOfTransfer() {
    if (!Transfer.LineBuffer.isEmpty()) {
        const QString line = Transfer.LineBuffer;
        AddReceivedLine(line);
        Transfer.LineBuffer.clear();
    }
    m_commands.ResetButtonClick();
    if (m_panel.isTicked(Option::CheckLines)) {
        m_panel.setTimerActive(PanelTimer::DripFeed, false);
        m_panel.setTimerActive(PanelTimer::Repeat, true);
    }
}

void ProgramReceiver::AddReceivedLine(const QString& Line) {
    ProgramMemory& memory = m_panel.programMemory();
    memory.appendLine(Line);
    const int index = memory.lineCount() - 1;
    m_panel.setActiveLine(index);
    if (m_panel.isTicked(Option::CheckLines))
        CheckReceivedLine(index, Line);
    m_panel.repaintProgram();
}

void ProgramReceiver::CheckReceivedLine(int Index, const QString& Line) {
    // A line beyond the end of the reference text counts as differing.
    const bool matches =
        Index < m_panel.referenceLineCount() && m_panel.referenceLine(Index) == Line;
    if (!matches)
        m_panel.addError(QLocale::c().toString(Index) + QLatin1Char(':') + Line);
}

void ProgramReceiver::SetStatusText(const QString& Text) {
    m_panel.setStatusText(Text);
}

void ProgramReceiver::writeSignal(unsigned char byte) {
    const char b = static_cast<char>(byte);
    m_comm.WriteBuf(&b, 1);
}
