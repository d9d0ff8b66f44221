#include "engine/ProgramPunch.h"

#include "device/CommPort.h"
#include "engine/ControlEngine.h"
#include "engine/PortControl.h"
#include "engine/TransferCommands.h"
#include "tape/ControlChars.h"
#include "tape/ProgramMemory.h"
#include "tape/TapeCodes.h"
#include "tape/TapeText.h"

#include <QThread>

ProgramPunch::ProgramPunch(CommPort& comm, PortControl& port, ControlEngine& engine,
                           TransferCommands& commands)
    : m_comm(comm), m_port(port), m_engine(engine), m_commands(commands),
      m_pause([](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }) {}

void ProgramPunch::PunchButtonClick() {
    const quint64 transfer = m_engine.beginTransfer(TransferKind::Punch);
    TransferState& state = m_engine.state();
    state.StopRequested = false;
    m_commands.SetXonLed(true);
    m_port.ApplyPortSettings();
    m_engine.setEditIndicator(true);
    m_commands.PurgePort();
    m_port.ShowPortStatus();
    ProgramMemory& memory = m_engine.programMemory();
    const int lineCount = memory.lineCount();
    m_port.SetRtsLine(true);
    state.Punching = true;
    state.FormatType = m_commands.SelectedFormatType();

    // Lines removed while the punch runs (DELETE, a file loaded) end the loop at the first index
    // that no longer exists; the punch then finishes as after RESET.
    for (int i = 0; i < lineCount && i < memory.lineCount(); ++i) {
        m_engine.setActiveLine(i);
        if (!waitWhileFeedHold() || i >= memory.lineCount())
            break;
        QByteArray text = memory.lineLatin1(i); // the tape bridge's bytes of the line
        text.append("\r\n", 2);
        if (CommWriteText(text))
            ++m_engine.mutableCounters().linesSent;
    }

    sendEndCharacter();
    if (!m_engine.settings().ctsAlways)
        m_port.SetRtsLine(false);
    state.Punching = false;
    m_engine.setEditIndicator(false);
    m_engine.setActiveLine(0);
    m_engine.endTransferIfCurrent(transfer, EndReason::Completed);
}

bool ProgramPunch::waitWhileFeedHold() {
    const TransferState& state = m_engine.state();
    while (true) {
        m_engine.processEvents();
        if (state.StopRequested)
            return false;
        if (!state.FeedHold)
            return true;
        m_pause(kPollMs);
    }
}

void ProgramPunch::sendEndCharacter() {
    switch (m_engine.settings().endCharacter) {
    case EndCharacter::Dc4:
        m_pause(kEndCharPauseMs);
        m_port.CommWriteChar(ControlChar::DC4);
        break;
    case EndCharacter::Etx:
        m_port.CommWriteChar(ControlChar::ETX);
        break;
    case EndCharacter::Eot:
        m_port.CommWriteChar(ControlChar::EOT);
        break;
    case EndCharacter::Unset:
        break;
    }
}

bool ProgramPunch::CommWriteText(const QByteArray& s) {
    const TransferState& state = m_engine.state();
    const QByteArray encoded = EncodeTapeText(s, state.FormatType);
    const bool stoppedBefore = state.StopRequested;
    while (m_comm.WriteBufFree() < kMinRoomBytes) {
        if (!m_comm.Active())
            return false; // a closed port has no room: the text goes nowhere
        m_engine.processEvents();
        if (state.StopRequested && !stoppedBefore)
            return false; // RESET came while the text waited: it is not sent
        m_pause(kPollMs);
    }
    // Bytes a slow device did not take in time stay queued and still go out.
    const bool whole = m_comm.WriteText(encoded);
    m_engine.mutableCounters().bytesSent += encoded.size();
    return whole;
}

void ProgramPunch::Button1Click() {
    CommWriteText(testProgram());
}

void ProgramPunch::EndCharClick() {
    m_port.CommWriteChar(ControlChar::DC4);
}
