#pragma once

#include <QElapsedTimer>

// Lets pending user-interface events run, for loops on the user-interface thread that run once
// per program line. Posted events (queued calls, repaints, single-shot calls) run at every pass.
// Asking the system for new input, timer expiries and port events costs a system call that
// outweighs the rest of a line's work, so that part runs at most once per kSystemPollIntervalUs;
// anything the system holds is thus seen within that time.
class EventPass {
public:
    static constexpr qint64 kSystemPollIntervalUs = 250;

    void run();

private:
    QElapsedTimer m_sinceSystemPoll;
};
