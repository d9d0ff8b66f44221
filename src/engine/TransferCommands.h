#pragma once

#include <cstdint>

class CommPort;
class ControlEngine;
class PortControl;

// The operator's transfer commands and the feed-hold emulation: READ, RESET, DELETE, the repeat
// cycle, the feed-hold tick and its two switches, the Xon and Xoff keys. The receiver and the
// punch use PurgePort, SetXonLed and ResetButtonClick as well.
class TransferCommands {
public:
    TransferCommands(CommPort& comm, PortControl& port, ControlEngine& engine);

    void ReadButtonClick();
    void ResetButtonClick();
    void DeleteButtonClick();
    void XonButtonClick();
    void XoffButtonClick();
    void RepeatTimerTimer();
    void DripFeedTimerTimer();
    void Switch1Switch(); // "Speed"
    void Switch2Switch(); // "Drip Feed"

    // Discards the port's pending input and output, then lets pending events run.
    void PurgePort();
    void SetXonLed(bool on);

    // The tape code READ and PUNCH store: 1 or 2 when ISO or EIA is selected, else 0 (ASCII).
    int32_t SelectedFormatType() const;

private:
    void enableFeedHoldTimerBySwitch();

    CommPort& m_comm;
    PortControl& m_port;
    ControlEngine& m_engine;
};
