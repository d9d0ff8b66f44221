#include "engine/TransferState.h"

#include <gtest/gtest.h>

TEST(TransferState, StartsListeningWithTheTableValues) {
    Transfer.FormatType = 2;
    Transfer.StopRequested = true;
    Transfer.LineBuffer = QStringLiteral("N10");
    ResetTransferState();
    EXPECT_EQ(Transfer.FormatType, 0);
    EXPECT_EQ(Transfer.HardwareHandshake, 0);
    EXPECT_FALSE(Transfer.StopRequested);
    EXPECT_FALSE(Transfer.Punching);
    EXPECT_FALSE(Transfer.FeedHold);
    EXPECT_TRUE(Transfer.FirstPercentPending);
    EXPECT_TRUE(Transfer.LineBuffer.isEmpty());
    EXPECT_FALSE(Transfer.StartupDone);
}
