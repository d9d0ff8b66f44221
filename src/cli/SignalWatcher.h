#pragma once

#include <QObject>
#include <csignal>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal, without a handler and without any global: the two
// signals are blocked for the creating thread (threads it starts afterwards inherit that) and
// read from a signalfd whose notifier runs in the event loop, also inside the passes a long
// transfer makes. The destructor unblocks them again.
class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // Whether the signalfd could be made; without it the signals keep their usual effect.
    bool isWatching() const { return m_fd >= 0; }

signals:
    void terminationRequested(int signalNumber);

private:
    void readSignals();

    int m_fd = -1;
    sigset_t m_previousMask{};
    QSocketNotifier* m_notifier = nullptr;
};
