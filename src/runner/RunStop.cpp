#include "runner/RunAction.h"

QString RunStopText(RunStop stop) {
    switch (stop) {
    case RunStop::Interrupted:
        return QStringLiteral("interrupted");
    case RunStop::TimedOut:
        return QStringLiteral("timed out");
    case RunStop::DurationReached:
        return QStringLiteral("duration reached");
    case RunStop::CyclesDone:
        return QStringLiteral("cycles done");
    case RunStop::Stopped:
        return QStringLiteral("stopped");
    case RunStop::None:
        break;
    }
    return QString();
}
