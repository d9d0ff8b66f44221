#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

class LineRateDevice;

// One timer for the line-rate wake-ups of many ports of one thread (a shop of a thousand
// machines). Each port asks for a wake-up after a time (wakeIn()); the ticker wakes every port
// whose time has come in one pass of the event loop, at whole milliseconds of its own clock, as
// a port's own timer would (LineRateDevice wakes at most once a millisecond). Without it every
// port restarts a timer of its own at each wake-up, and Qt keeps its timers in one list that
// each start and stop searches: with a thousand ports that search was a tenth of the shop's CPU,
// and a thousand timers due at a thousand different moments meant as many passes of the event
// loop, each polling every descriptor.
//
// A port that is destroyed, or that no longer needs a wake-up, says so (cancel()). The ticker
// may go before its ports: each holds it by a guarded pointer and takes a timer of its own then.
class LineTicker : public QObject {
    Q_OBJECT
public:
    explicit LineTicker(QObject* parent = nullptr);
    ~LineTicker() override;

    // device->service() once waitNs have passed (at the next whole millisecond from then on);
    // replaces a wake-up asked for before.
    void wakeIn(LineRateDevice* device, qint64 waitNs);
    void cancel(LineRateDevice* device);
    // Whether device waits for a wake-up.
    bool isWaiting(const LineRateDevice* device) const;

private:
    void onTick();
    void arm();
    qint64 nowNs() const { return m_clock.nsecsElapsed(); }

    QElapsedTimer m_clock;
    QTimer m_timer;
    QHash<LineRateDevice*, qint64> m_due; // when each waiting device is due
    qint64 m_armedAtNs = -1;              // when m_timer, while active, fires
    bool m_ticking = false; // waking the devices due: the timer is armed once they are done
};
