#include "cli/SignalWatcher.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

// A signal raised while the watcher lives reaches the event loop as terminationRequested(), and
// the process goes on: the signal's usual effect (ending the process) does not happen.
TEST(SignalWatcher, TurnsSigintAndSigtermIntoASignalOfTheEventLoop) {
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        SignalWatcher watcher;
        ASSERT_TRUE(watcher.isWatching());
        QSignalSpy requested(&watcher, &SignalWatcher::terminationRequested);
        ASSERT_EQ(::raise(signalNumber), 0);
        ASSERT_TRUE(requested.wait(10000)) << signalNumber;
        ASSERT_EQ(requested.count(), 1);
        EXPECT_EQ(requested.at(0).at(0).toInt(), signalNumber);
    }
}
