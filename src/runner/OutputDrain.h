#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

class CommPort;

// Waits, from the event loop, until what some ports were given has left them: until each open
// port's queue is empty. A queue that goes on shrinking is waited for however long it is (a slow
// host reading a long line); the wait gives up once nothing has left any port for kStallMs.
// drained() follows once; cut() ends the wait at once (a second Ctrl-C). A port that closes
// counts as drained.
class OutputDrain : public QObject {
    Q_OBJECT
public:
    static constexpr int kStallMs = 10000;
    static constexpr int kPollMs = 5;

    explicit OutputDrain(QObject* parent = nullptr);

    void start(const QList<const CommPort*>& ports);
    void cut();
    bool isRunning() const { return m_timer.isActive(); }

signals:
    void drained();

private:
    void check();
    bool pending() const;
    qint64 queued() const;

    QList<const CommPort*> m_ports;
    QTimer m_timer;
    QElapsedTimer m_sinceProgress;
    qint64 m_lastQueued = 0;
};
