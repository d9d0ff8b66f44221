#pragma once

#include <QString>
#include <cstdint>

// The handful of values through which the receiver, the punch, the transfer commands, the
// feed-hold timer and the port settings of one control coordinate. Each control owns one; all
// access happens on its thread, and loops that let pending events run read these again afterwards.
struct TransferState {
    int32_t FormatType = 0;         // 0 ASCII, 1 ISO, 2 EIA; anything else is handled as ASCII
    int32_t HardwareHandshake = 0;  // 1: feed hold works on RTS; 0: by DC3/DC1
    bool StopRequested = false;     // RESET happened; no READ or PUNCH since
    bool Punching = false;          // PUNCH is sending the program memory
    bool FeedHold = false;          // the feed-hold timer has paused the host
    bool HostHold = false;          // the host's DC3 has paused the punch (until its DC1)
    bool FirstPercentPending = true;
    QString LineBuffer;             // the received line being assembled (at most 1000 characters)
    bool StartupDone = false;       // the late start-up has finished
};
