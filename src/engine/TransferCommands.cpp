#include "engine/TransferCommands.h"

#include "engine/Panel.h"
#include "tape/ProgramMemory.h"
#include "device/CommPort.h"
#include "engine/PortControl.h"
#include "tape/ControlChars.h"
#include "tape/TapeCodes.h"
#include "engine/TransferState.h"

namespace {
const char* const kModeXonXoff = "Xon/Xoff";
const char* const kModeCtsRts = "CTS/RTS";
} // namespace

TransferCommands::TransferCommands(CommPort& comm, PortControl& port, Panel& panel)
    : m_comm(comm), m_port(port), m_panel(panel) {}

int32_t TransferCommands::SelectedFormatType(const Panel& panel) {
    const int index = panel.selectedIndex(PickList::Format);
    return index == TapeIso || index == TapeEia ? index : TapeAscii;
}

bool TransferCommands::modeIs(const char* mode) const {
    return m_panel.selectedItemText(PickList::Mode) == QLatin1String(mode);
}

void TransferCommands::enableFeedHoldTimerBySwitch() {
    m_panel.setTimerActive(PanelTimer::DripFeed, m_panel.isSwitchOn(Switch::DripFeed));
}

void TransferCommands::ReadButtonClick() {
    m_panel.clearErrors();
    Transfer.FirstPercentPending = true;
    Transfer.Punching = false;
    m_panel.programMemory().clear();
    Transfer.StopRequested = false;
    m_panel.setEditIndicator(true);
    Transfer.LineBuffer.clear();
    m_port.OpenPort();
    PurgePort();
    m_port.ApplyPortSettings();
    Transfer.FormatType = SelectedFormatType(m_panel);
    if (modeIs(kModeXonXoff))
        m_port.CommWriteChar(ControlChar::DC1);
    if (modeIs(kModeCtsRts))
        m_port.SetRtsLine(true);
    m_port.ShowPortStatus();
    enableFeedHoldTimerBySwitch();
}

void TransferCommands::ResetButtonClick() {
    Transfer.StopRequested = true;
    Transfer.Punching = false;
    m_port.ApplyPortSettings();
    if (!m_port.PortIsOpen())
        m_port.OpenPort();
    if (modeIs(kModeXonXoff))
        m_port.CommWriteChar(ControlChar::DC4);
    m_panel.setEditIndicator(false);
    Transfer.FeedHold = false;
    m_port.CommWriteChar(ControlChar::DC3);
    if (modeIs(kModeCtsRts))
        m_port.SetRtsLine(false);
    m_panel.setTimerActive(PanelTimer::DripFeed, false);
    m_panel.setActiveLine(0);
    m_port.ShowPortStatus();
}

void TransferCommands::DeleteButtonClick() {
    PurgePort();
    m_panel.programMemory().clear();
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
    m_panel.setTimerActive(PanelTimer::Repeat, false);
    DeleteButtonClick();
    ReadButtonClick();
    enableFeedHoldTimerBySwitch();
}

void TransferCommands::DripFeedTimerTimer() {
    const bool onRts = Transfer.HardwareHandshake == 1;
    if (Transfer.FeedHold) {
        if (onRts)
            m_port.SetRtsLine(true);
        else
            XonButtonClick();
        Transfer.FeedHold = false;
    } else {
        if (onRts)
            m_port.SetRtsLine(false);
        else
            XoffButtonClick();
        Transfer.FeedHold = true;
    }
}

void TransferCommands::Switch1Switch() {
    m_panel.setTimerInterval(PanelTimer::DripFeed, m_panel.isSwitchOn(Switch::Speed)
                                                       ? kFeedHoldFastIntervalMs
                                                       : kFeedHoldIntervalMs);
}

void TransferCommands::Switch2Switch() {
    enableFeedHoldTimerBySwitch();
}

void TransferCommands::PurgePort() {
    m_comm.PurgeReadWrite();
    m_panel.processEvents();
}

void TransferCommands::SetXonLed(bool on) {
    m_panel.setLamp(Lamp::Xon, on);
}
