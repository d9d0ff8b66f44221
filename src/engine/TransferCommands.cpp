#include "engine/TransferCommands.h"

#include "device/port/CommPort.h"
#include "engine/ControlEngine.h"
#include "engine/PortControl.h"
#include "tape/ControlChars.h"
#include "tape/TapeCodes.h"

TransferCommands::TransferCommands(CommPort& comm, PortControl& port, ControlEngine& engine)
    : m_comm(comm), m_port(port), m_engine(engine) {}

int32_t TransferCommands::SelectedFormatType() const {
    const int index = m_engine.settings().formatType;
    return index == TapeIso || index == TapeEia ? index : TapeAscii;
}

void TransferCommands::enableFeedHoldTimerBySwitch() {
    m_engine.setDripFeedTimerActive(m_engine.settings().dripFeed);
}

void TransferCommands::ReadButtonClick() {
    m_engine.beginTransfer(TransferKind::Read);
    TransferState& state = m_engine.state();
    m_engine.clearErrors();
    state.FirstPercentPending = true;
    state.Punching = false;
    m_engine.programMemory().clear();
    state.StopRequested = false;
    m_engine.setEditIndicator(true);
    state.LineBuffer.clear();
    m_port.OpenPort();
    PurgePort();
    m_port.ApplyPortSettings();
    state.FormatType = SelectedFormatType();
    const Handshake mode = m_engine.settings().handshake;
    if (mode == Handshake::XonXoff)
        m_port.CommWriteChar(ControlChar::DC1);
    if (mode == Handshake::CtsRts)
        m_port.SetRtsLine(true);
    m_port.ShowPortStatus();
    enableFeedHoldTimerBySwitch();
}

void TransferCommands::ResetButtonClick() {
    TransferState& state = m_engine.state();
    state.StopRequested = true;
    state.Punching = false;
    m_port.ApplyPortSettings();
    if (!m_port.PortIsOpen())
        m_port.OpenPort();
    if (m_engine.settings().handshake == Handshake::XonXoff)
        m_port.CommWriteChar(ControlChar::DC4);
    m_engine.setEditIndicator(false);
    state.FeedHold = false;
    m_port.CommWriteChar(ControlChar::DC3);
    if (m_engine.settings().handshake == Handshake::CtsRts)
        m_port.SetRtsLine(false);
    m_engine.setDripFeedTimerActive(false);
    m_engine.setActiveLine(0);
    m_port.ShowPortStatus();
    m_engine.endTransfer(m_engine.takeNotedEndReason().value_or(EndReason::Reset));
}

void TransferCommands::DeleteButtonClick() {
    PurgePort();
    m_engine.programMemory().clear();
}

void TransferCommands::XonButtonClick() {
    m_port.CommWriteChar(ControlChar::DC1);
    SetXonLed(true);
}

void TransferCommands::XoffButtonClick() {
    m_port.CommWriteChar(ControlChar::DC3);
    SetXonLed(false);
}

void TransferCommands::RepeatTimerTimer() {
    m_engine.setRepeatTimerActive(false);
    DeleteButtonClick();
    ReadButtonClick();
    enableFeedHoldTimerBySwitch();
}

void TransferCommands::DripFeedTimerTimer() {
    TransferState& state = m_engine.state();
    const bool onRts = state.HardwareHandshake == 1;
    if (state.FeedHold) {
        if (onRts)
            m_port.SetRtsLine(true);
        else
            XonButtonClick();
        state.FeedHold = false;
    } else {
        if (onRts)
            m_port.SetRtsLine(false);
        else
            XoffButtonClick();
        state.FeedHold = true;
    }
}

void TransferCommands::Switch1Switch() {
    m_engine.setDripFeedInterval(m_engine.settings().fastDripFeed
                                     ? ControlEngine::kFeedHoldFastIntervalMs
                                     : ControlEngine::kFeedHoldIntervalMs);
}

void TransferCommands::Switch2Switch() {
    enableFeedHoldTimerBySwitch();
}

void TransferCommands::PurgePort() {
    m_comm.PurgeReadWrite();
    m_engine.processEvents();
}

void TransferCommands::SetXonLed(bool on) {
    m_engine.setLamp(Lamp::Xon, on);
}
