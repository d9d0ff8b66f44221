// The one line a transfer leaves behind (the window's outcome line and kavro-cli's summary): every
// way a transfer ends is named in it.

#include "engine/TransferSummary.h"

#include <gtest/gtest.h>

TEST(TransferSummary, NamesEveryWayATransferEnds) {
    const struct {
        EndReason reason;
        TransferKind kind;
        const char* says;
    } cases[] = {
        {EndReason::EndCharacter, TransferKind::Read, "ended by DC4"},
        {EndReason::SecondPercent, TransferKind::Read, "ended by the second %"},
        {EndReason::Reset, TransferKind::Punch, "ended by RESET"},
        {EndReason::Completed, TransferKind::Punch, "completed"},
        {EndReason::Superseded, TransferKind::Read, "ended by the next READ or PUNCH"},
        {EndReason::PortLost, TransferKind::Read, "ended by the port's loss"},
        {EndReason::MemoryFull, TransferKind::Read, "ended as the program memory was full"},
        {EndReason::HostLeft, TransferKind::Punch, "ended as the host left"},
        {EndReason::ProgramEnd, TransferKind::Read, "ended at the program's end"},
        {EndReason::Alarm, TransferKind::Read, "stopped by an alarm"},
        {EndReason::PortClosed, TransferKind::Punch, "ended by the port's closing"},
    };
    TransferCounters counters;
    counters.linesReceived = counters.linesSent = 3;
    counters.bytesReceived = counters.bytesSent = 60;
    for (const auto& c : cases) {
        const QString text = TransferSummaryText(c.kind, c.reason, counters, 500, WireStats());
        EXPECT_TRUE(text.contains(QLatin1String(c.says))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String(", ,")) || text.endsWith(QLatin1String(", ")))
            << text.toStdString();
    }
}
