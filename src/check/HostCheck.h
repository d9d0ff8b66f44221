#pragma once

#include "check/CheckRun.h"
#include "check/CheckTimeline.h"
#include "engine/ControlSettings.h"
#include "wire/WireStats.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

class ControlEngine;
class TransferRunner;

// The host check: a battery of transfers run on a control whose port is open, playing the
// control against a host that answers on its own (it sends its program at each DC1 and receives
// what the control punches), each test with a verdict, the figure it measured and the reason in
// plain words:
//  1. READ: the program arrives byte-exact (line by line against the expected program).
//  2. READ with holds: drip-feed holds and a block hold (the Xoff key, 500 ms); the overrun after
//     each DC3 (RTS off) stays within the tolerance (OverrunLimit) and the host paused; the
//     reaction to DC1 (RTS on) is timed.
//  3. RESET during READ: the host stops within the tolerance and answers the next READ.
//  4. PUNCH: the punch ends completed, the host's own holds (its DC3, CTS off) are timed and
//     obeyed, and afterwards the host is ready: it answers READ and pauses at a DC3. What the
//     host stored cannot be seen from here: the punch is judged by the host's handshake.
//  5. Line settings: what came in answer to the first READ tells a dead line (nothing) from a
//     host at another rate (garbled characters) or frame (the 8th bit set) (LineDiagnosis).
//  6. Modem lines: CTS and DSR as the handshake needs them; skipped where the port reports none.
// A test that cannot run because an earlier one found no host, or found the line's settings do
// not match (tests 2 to 4 then measure nothing true), is skipped with that reason.
// Everything runs from the event loop on TransferRunner; start() returns at once, testFinished()
// follows each test and finished() the battery. The control's settings are the ones given, with
// the drip feed as each test needs it; they are put back at the end.
class HostCheck : public QObject {
    Q_OBJECT
public:
    // How long the host has to answer READ, and to be silent before a transfer counts as ended.
    static constexpr int kAnswerMs = 5000;
    // The measurements of holds are final this long after the host's last byte.
    static constexpr int kSettleMs = 1100;
    static constexpr int kBlockHoldMs = 500;
    static constexpr int kDripFeedMs = 2500;

    HostCheck(ControlEngine& engine, QStringList program, QString programName,
              QObject* parent = nullptr);
    ~HostCheck() override;

    void start();
    // Ctrl-C, or the dialog closed: RESET; the test running fails as interrupted, the rest are
    // skipped, and finished() follows.
    void stop();

    bool isDone() const { return m_done; }
    const CheckRun& run() const { return m_run; }

signals:
    void testStarted(int number, const QString& name);
    void testFinished(const CheckResult& result);
    void finished();

private:
    enum class Phase {
        Read,
        DripHolds,
        BlockHold,
        ResetRead,
        ReadyAfterReset,
        Punch,
        ReadyAfterPunch,
        Done
    };

    void beginTest(int number, const QString& name);
    void beginPhase(Phase phase);
    void startRead(const ControlSettings& settings);
    void startPunch();
    void onFirstBytes();
    void onRunFinished();
    void afterSettling();
    void judgePhase();
    void finishTest(CheckResult::Verdict verdict, const QString& figure, const QString& why);
    void skipRest(const QString& why);
    void finishAll();
    void judgeRead();
    bool judgeLine(); // whether the line's settings match
    void judgeHolds();
    void judgeReset();
    void judgePunch();
    void judgeModemLines();

    QByteArray receivedBytes() const;
    // How long the program takes at the line's rate.
    qint64 programMs() const;
    QString controlFrame() const;
    QString holdFailure(const QList<WireHold>& holds) const;

    ControlEngine& m_engine;
    const QStringList m_program;
    const ControlSettings m_settings;
    CheckRun m_run;

    Phase m_phase = Phase::Done;
    std::unique_ptr<TransferRunner> m_runner;
    QMetaObject::Connection m_firstBytes;
    QTimer m_phaseTimer; // the block hold's release, a RESET
    QTimer m_settleTimer;
    bool m_stopped = false;
    bool m_done = false;

    // The test running.
    int m_number = 0;
    QString m_name;
    qint64 m_testStartSeq = 0;
    qint64 m_testStartUs = 0;
    QList<WireHold> m_testHolds;
    // The phase running.
    qint64 m_phaseStartSeq = 0;
    qint64 m_phaseStartUs = 0;
    qint64 m_phaseFirstByteUs = -1;
    bool m_answered = false;
    WireStats m_phaseStats;
    QList<WireStats> m_holdStats; // test 2's phases
    QByteArray m_firstReadBytes;  // for test 5
    bool m_hostMissing = false;
    QString m_punchEnd;
    bool m_punchCompleted = false;
};
