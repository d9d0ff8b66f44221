#include "engine/ProgramPunch.h"

#include "engine/Panel.h"
#include "tape/ProgramMemory.h"
#include "device/CommPort.h"
#include "engine/PortControl.h"
#include "tape/ControlChars.h"
#include "tape/TapeCodes.h"
#include "tape/TapeText.h"
#include "engine/TransferCommands.h"
#include "engine/TransferState.h"

#include <QThread>

const QByteArray ProgramPunch::kTestProgram = QByteArrayLiteral("%\r\n(X* )\r\nM30\r\n%\r\n");

namespace {
const QString kLineEnd = QStringLiteral("\r\n");
} // namespace

ProgramPunch::ProgramPunch(CommPort& comm, PortControl& port, Panel& panel,
                           TransferCommands& commands)
    : m_comm(comm), m_port(port), m_panel(panel), m_commands(commands),
      m_pause([](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }) {}

void ProgramPunch::PunchButtonClick() {
    Transfer.StopRequested = false;
    m_commands.SetXonLed(true);
    m_port.ApplyPortSettings();
    m_panel.setEditIndicator(true);
    m_commands.PurgePort();
    m_port.ShowPortStatus();
    ProgramMemory& memory = m_panel.programMemory();
    const int lineCount = memory.lineCount();
    m_port.SetRtsLine(true);
    Transfer.Punching = true;
    Transfer.FormatType = TransferCommands::SelectedFormatType(m_panel);

    // Lines removed while the punch runs (DELETE, a file loaded) end the loop at the first index
    // that no longer exists; the punch then finishes as after RESET.
    for (int i = 0; i < lineCount && i < memory.lineCount(); ++i) {
        m_panel.setActiveLine(i);
        if (!waitWhileFeedHold() || i >= memory.lineCount())
            break;
        CommWriteText(TextToTapeBytes(memory.line(i) + kLineEnd));
    }

    sendEndCharacter();
    if (!m_panel.isTicked(Option::CtsAlways))
        m_port.SetRtsLine(false);
    Transfer.Punching = false;
    m_panel.setEditIndicator(false);
    m_panel.setActiveLine(0);
}

bool ProgramPunch::waitWhileFeedHold() {
    while (true) {
        m_panel.processEvents();
        if (Transfer.StopRequested)
            return false;
        if (!Transfer.FeedHold)
            return true;
        m_pause(kPollMs);
    }
}

void ProgramPunch::sendEndCharacter() {
    const QString end = m_panel.selectedItemText(PickList::EndChar);
    if (end == QLatin1String("#20")) {
        m_pause(kEndCharPauseMs);
        m_port.CommWriteChar(ControlChar::DC4);
    } else if (end == QLatin1String("#3")) {
        m_port.CommWriteChar(ControlChar::ETX);
    } else if (end == QLatin1String("#4")) {
        m_port.CommWriteChar(ControlChar::EOT);
    }
}

void ProgramPunch::CommWriteText(const QByteArray& s) {
    const QByteArray encoded = EncodeTapeText(s, Transfer.FormatType);
    const bool stoppedBefore = Transfer.StopRequested;
    while (m_comm.WriteBufFree() < kMinRoomBytes) {
        if (!m_comm.Active())
            return; // a closed port has no room: the text goes nowhere
        m_panel.processEvents();
        if (Transfer.StopRequested && !stoppedBefore)
            return; // RESET came while the text waited: it is not sent
        m_pause(kPollMs);
    }
    m_comm.WriteText(encoded);
}

void ProgramPunch::Button1Click() {
    CommWriteText(kTestProgram);
}

void ProgramPunch::EndCharClick() {
    m_port.CommWriteChar(ControlChar::DC4);
}
