#include "check/HostCheck.h"

#include "check/LineDiagnosis.h"
#include "device/port/CommPort.h"
#include "engine/ControlEngine.h"
#include "runner/TransferRunner.h"
#include "tape/TapeCodes.h"
#include "wire/WireSummary.h"

#include <QLocale>
#include <algorithm>

namespace {

QString Ms(qint64 us) {
    return QLocale::c().toString(double(us) / 1000.0, 'f', 1) + QStringLiteral(" ms");
}

// A line as a message shows it: at most 40 characters, those that are no printable ASCII as
// <hex>.
QString Printable(const QString& line) {
    QString out;
    for (QChar c : line.left(40)) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            out += c;
        else
            out += QStringLiteral("<%1>").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    }
    return out;
}

QString Plural(qint64 n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

HostCheck::HostCheck(ControlEngine& engine, QStringList program, QString programName,
                     QObject* parent)
    : QObject(parent), m_engine(engine), m_program(std::move(program)),
      m_settings(engine.settings()) {
    m_run.program = programName;
    m_phaseTimer.setSingleShot(true);
    m_settleTimer.setSingleShot(true);
    m_settleTimer.setInterval(kSettleMs);
    connect(&m_settleTimer, &QTimer::timeout, this, &HostCheck::afterSettling);
}

HostCheck::~HostCheck() {
    disconnect(m_firstBytes);
    m_runner.reset();
}

QString HostCheck::controlFrame() const {
    const QString parity = m_settings.parity == Parity::Even  ? QStringLiteral("E")
                           : m_settings.parity == Parity::Odd ? QStringLiteral("O")
                                                              : QStringLiteral("N");
    return QStringLiteral("%1%2%3")
        .arg(m_settings.lineDataBits())
        .arg(parity)
        .arg(m_settings.lineStopBits());
}

void HostCheck::start() {
    m_run.port = m_engine.portName();
    m_run.setup =
        QStringLiteral("%1 %2 %3 %4%5")
            .arg(m_settings.lineBaudRate())
            .arg(controlFrame())
            .arg(m_settings.handshake == Handshake::CtsRts ? QStringLiteral("CTS/RTS")
                 : m_settings.handshake == Handshake::None ? QStringLiteral("no handshake")
                                                           : QStringLiteral("Xon/Xoff"))
            .arg(m_settings.tapeCode() == 1   ? QStringLiteral("ISO")
                 : m_settings.tapeCode() == 2 ? QStringLiteral("EIA")
                                              : QStringLiteral("ASCII"))
            .arg(m_settings.emulateLineRate ? QStringLiteral(", line rate emulated") : QString());
    beginTest(1, QStringLiteral("READ"));
    beginPhase(Phase::Read);
}

void HostCheck::stop() {
    if (m_done || m_stopped)
        return;
    m_stopped = true;
    m_phaseTimer.stop();
    m_settleTimer.stop();
    if (m_runner && m_runner->isRunning()) {
        m_runner->stop(); // RESET; the run's end follows
        return;
    }
    finishTest(CheckResult::Verdict::Fail, QString(), QStringLiteral("interrupted"));
    skipRest(QStringLiteral("the check was interrupted"));
}

void HostCheck::beginTest(int number, const QString& name) {
    m_number = number;
    m_name = name;
    m_testStartSeq = m_engine.recorder().ring().endSeq();
    m_testStartUs = m_engine.recorder().now();
    m_testHolds.clear();
    emit testStarted(number, name);
}

void HostCheck::beginPhase(Phase phase) {
    m_phase = phase;
    m_answered = false;
    m_phaseFirstByteUs = -1;
    m_phaseStartSeq = m_engine.recorder().ring().endSeq();
    m_phaseStartUs = m_engine.recorder().now();
    ControlSettings plain = m_settings;
    plain.dripFeed = false;
    plain.checkLines = false;
    switch (phase) {
    case Phase::Read:
    case Phase::BlockHold:
    case Phase::ResetRead:
    case Phase::ReadyAfterReset:
    case Phase::ReadyAfterPunch:
        startRead(plain);
        break;
    case Phase::DripHolds: {
        ControlSettings drip = plain;
        drip.dripFeed = true;
        drip.fastDripFeed = true;
        startRead(drip);
        break;
    }
    case Phase::Punch:
        m_engine.setSettings(plain);
        startPunch();
        break;
    case Phase::Done:
        break;
    }
}

void HostCheck::startRead(const ControlSettings& settings) {
    m_engine.setSettings(settings);
    m_runner = std::make_unique<TransferRunner>(m_engine, RunAction::Read);
    m_runner->setTimeoutMs(kAnswerMs);
    connect(m_runner.get(), &TransferRunner::finished, this, &HostCheck::onRunFinished);
    disconnect(m_firstBytes);
    m_firstBytes = connect(&m_engine.comm(), &CommPort::RxChar, this, &HostCheck::onFirstBytes);
    m_runner->start();
}

qint64 HostCheck::programMs() const {
    qint64 bytes = 0;
    for (const QString& line : m_program)
        bytes += line.size() + 2;
    const double cps =
        std::max(1.0, m_settings.lineBaudRate() / double(m_settings.bitsPerCharacter()));
    return static_cast<qint64>(double(bytes) / cps * 1000.0);
}

void HostCheck::startPunch() {
    m_engine.loadProgram(m_program);
    m_engine.setActiveLine(0);
    // The whole punch at the line's rate, three times over, and the host's holds.
    m_runner = std::make_unique<TransferRunner>(m_engine, RunAction::Punch);
    m_runner->setTimeoutMs(programMs() * 3 + 20000);
    connect(m_runner.get(), &TransferRunner::finished, this, &HostCheck::onRunFinished);
    m_runner->start();
}

// The first bytes of the host's answer: some phases act on them.
void HostCheck::onFirstBytes() {
    if (m_answered || !m_runner || !m_runner->isRunning())
        return;
    m_answered = true;
    m_phaseFirstByteUs = m_engine.recorder().now();
    disconnect(m_firstBytes);
    m_phaseTimer.disconnect(this);
    switch (m_phase) {
    case Phase::DripHolds:
        connect(&m_phaseTimer, &QTimer::timeout, this, [this] { m_engine.reset(); });
        m_phaseTimer.start(kDripFeedMs);
        break;
    case Phase::BlockHold:
        // The block hold: Xoff a while into the program, Xon kBlockHoldMs later.
        connect(&m_phaseTimer, &QTimer::timeout, this, [this] {
            m_engine.sendXoff();
            m_phaseTimer.disconnect(this);
            connect(&m_phaseTimer, &QTimer::timeout, this, [this] { m_engine.sendXon(); });
            m_phaseTimer.start(kBlockHoldMs);
        });
        m_phaseTimer.start(std::min<qint64>(300, programMs() / 4));
        break;
    case Phase::ResetRead:
        connect(&m_phaseTimer, &QTimer::timeout, this, [this] { m_engine.reset(); });
        m_phaseTimer.start(std::min<qint64>(500, programMs() / 4));
        break;
    case Phase::ReadyAfterReset:
        m_engine.reset();
        break;
    case Phase::ReadyAfterPunch:
        // Ready means it also obeys the handshake: a DC3 (RTS off) while it sends, then RESET.
        m_engine.sendXoff();
        if (m_settings.handshake == Handshake::CtsRts)
            m_engine.setRts(false);
        connect(&m_phaseTimer, &QTimer::timeout, this, [this] { m_engine.reset(); });
        m_phaseTimer.start(kBlockHoldMs);
        break;
    default:
        break;
    }
}

void HostCheck::onRunFinished() {
    m_phaseTimer.stop();
    disconnect(m_firstBytes);
    // Holds are measured until the host has been silent long enough.
    m_settleTimer.start();
}

void HostCheck::afterSettling() {
    WireRecorder& recorder = m_engine.recorder();
    recorder.settle();
    m_phaseStats = recorder.stats();
    for (const WireHold& h : m_phaseStats.recentHolds) {
        if (h.atUs >= m_phaseStartUs)
            m_testHolds.append(h);
    }
    if (m_stopped) {
        finishTest(CheckResult::Verdict::Fail, QString(), QStringLiteral("interrupted"));
        skipRest(QStringLiteral("the check was interrupted"));
        return;
    }
    if (m_runner && m_runner->outcome().portLost) {
        const QString lost = m_runner->outcome().lostMessage;
        finishTest(CheckResult::Verdict::Fail, QString(),
                   QStringLiteral("the port was lost: %1").arg(lost));
        skipRest(QStringLiteral("the port was lost"));
        return;
    }
    judgePhase();
}

QByteArray HostCheck::receivedBytes() const {
    QByteArray bytes;
    const WireRing& ring = m_engine.recorder().ring();
    for (qint64 seq = std::max(m_phaseStartSeq, ring.firstSeq()); seq < ring.endSeq(); ++seq) {
        const std::optional<WireEvent> e = ring.event(seq);
        if (e && e->kind == WireEventKind::Received)
            bytes.append(e->data, e->size);
    }
    return bytes;
}

void HostCheck::judgePhase() {
    switch (m_phase) {
    case Phase::Read:
        judgeRead();
        return;
    case Phase::DripHolds:
        m_holdStats = {m_phaseStats};
        beginPhase(Phase::BlockHold);
        return;
    case Phase::BlockHold:
        m_holdStats.append(m_phaseStats);
        judgeHolds();
        return;
    case Phase::ResetRead:
        m_holdStats = {m_phaseStats};
        beginPhase(Phase::ReadyAfterReset);
        return;
    case Phase::ReadyAfterReset:
        judgeReset();
        return;
    case Phase::Punch:
        m_holdStats = {m_phaseStats};
        m_punchEnd = m_runner->outcome().end;
        m_punchCompleted = m_runner->outcome().exitCode == 0;
        beginPhase(Phase::ReadyAfterPunch);
        return;
    case Phase::ReadyAfterPunch:
        judgePunch();
        return;
    case Phase::Done:
        return;
    }
}

void HostCheck::judgeRead() {
    const RunOutcome& o = m_runner->outcome();
    m_firstReadBytes = receivedBytes();
    const QStringList got = m_engine.programMemory().lines();
    const TransferCounters& c = o.counters;
    const QString figure = QStringLiteral("%1 of %2 lines, %3 bytes")
                               .arg(c.linesReceived)
                               .arg(m_program.size())
                               .arg(c.bytesReceived);
    if (c.bytesReceived == 0) {
        m_hostMissing = true;
        finishTest(CheckResult::Verdict::Fail, figure,
                   QStringLiteral("no answer to READ within %1 s").arg(kAnswerMs / 1000));
    } else {
        qsizetype differs = -1;
        for (qsizetype i = 0; i < std::min(got.size(), m_program.size()); ++i) {
            if (got.at(i) != m_program.at(i)) {
                differs = i;
                break;
            }
        }
        if (differs >= 0) {
            finishTest(CheckResult::Verdict::Fail, figure,
                       QStringLiteral("line %1 differs: \"%2\" came for \"%3\"")
                           .arg(differs + 1)
                           .arg(Printable(got.at(differs)), Printable(m_program.at(differs))));
        } else if (got.size() < m_program.size()) {
            finishTest(CheckResult::Verdict::Fail, figure,
                       QStringLiteral("%1 came, the program has %2; the READ ended by %3")
                           .arg(Plural(got.size(), "line", "lines"))
                           .arg(m_program.size())
                           .arg(o.end));
        } else if (got.size() > m_program.size()) {
            finishTest(CheckResult::Verdict::Fail, figure,
                       QStringLiteral("%1 more than the program came: is the host sending "
                                      "another file (give the same with --program)?")
                           .arg(Plural(got.size() - m_program.size(), "line", "lines")));
        } else if (!o.end.contains(QLatin1String("end character")) &&
                   !o.end.contains(QLatin1String("second"))) {
            finishTest(CheckResult::Verdict::Pass, figure,
                       QStringLiteral("every line arrived as sent, but no end character came: "
                                      "the READ ended by the time-out (%1)")
                           .arg(o.end));
        } else {
            finishTest(CheckResult::Verdict::Pass, figure,
                       QStringLiteral("every line arrived as sent, ended by %1 in %2")
                           .arg(o.end, Ms(o.transferMs * 1000)));
        }
    }
    const bool lineClean = judgeLine();
    if (m_hostMissing) {
        skipRest(QStringLiteral("the host did not answer READ (test 1)"));
        return;
    }
    if (!lineClean) {
        skipRest(QStringLiteral("the line's settings do not match (test 5): fix them first"));
        return;
    }
    beginTest(2, QStringLiteral("READ with holds"));
    beginPhase(Phase::DripHolds);
}

bool HostCheck::judgeLine() {
    const int saved = m_number;
    const QList<WireHold> holds = m_testHolds;
    beginTest(5, QStringLiteral("Line settings"));
    QByteArray expected;
    for (const QString& line : m_program)
        expected += EncodeTapeText(line.toLatin1(), 0) + '\n';
    const LineDiagnosis d = LineDiagnosis::judge(
        m_firstReadBytes, expected, m_settings.lineBaudRate(), m_settings.tapeCode() == 1);
    // The chart of test 1 is the one of what came.
    m_testStartSeq = m_phaseStartSeq;
    m_testStartUs = m_phaseStartUs;
    finishTest(d.passed() ? CheckResult::Verdict::Pass : CheckResult::Verdict::Fail, d.figure(),
               d.why(m_settings.lineBaudRate(), controlFrame()));
    m_number = saved;
    m_testHolds = holds;
    return d.passed();
}

// A hold of Kavro's that failed, worded by what the field knows of such hosts.
QString HostCheck::holdFailure(const QList<WireHold>& holds) const {
    const bool rts = m_settings.handshake == Handshake::CtsRts;
    const QString signal = rts ? QStringLiteral("RTS off") : QStringLiteral("DC3");
    qint64 worst = 0;
    int over = 0;
    int ignored = 0;
    int kavros = 0;
    for (const WireHold& h : holds) {
        if (!h.isKavros())
            continue;
        ++kavros;
        worst = std::max(worst, h.characters);
        over += h.overLimit ? 1 : 0;
        ignored += h.end == WireHold::End::NotPaused ? 1 : 0;
    }
    // A host that ignores the handshake sends on through most holds; one that only reacts late
    // stops at most of them, after too many characters.
    if (ignored * 2 >= kavros && worst > m_settings.overrunLimit * 4) {
        return rts ? QStringLiteral("the host sent on through RTS off (%1 of its holds, %2 "
                                    "characters after one): it does not watch CTS; check the "
                                    "cable's RTS/CTS wires and the host's hardware handshake")
                         .arg(ignored)
                         .arg(worst)
                   : QStringLiteral("the host sent on through DC3 (%1 of its holds, %2 characters "
                                    "after one): it ignores Xon/Xoff; set the host's handshake "
                                    "to Xon/Xoff (software)")
                         .arg(ignored)
                         .arg(worst);
    }
    if (over > 0) {
        return QStringLiteral("host kept sending %1 characters after %2 (the control tolerates "
                              "%3): a UART FIFO or USB adapter latency, or the host's %4 is "
                              "handled in software too late")
            .arg(worst)
            .arg(signal)
            .arg(m_settings.overrunLimit)
            .arg(rts ? QStringLiteral("CTS") : QStringLiteral("Xon/Xoff"));
    }
    if (ignored > 0) {
        return QStringLiteral("the host did not stay silent after %1 (%2 of its holds): it "
                              "paused and went on by itself; is its handshake set to %3?")
            .arg(signal)
            .arg(ignored)
            .arg(rts ? QStringLiteral("CTS/RTS") : QStringLiteral("Xon/Xoff"));
    }
    return {};
}

void HostCheck::judgeHolds() {
    qint64 holds = 0;
    qint64 worst = 0;
    qint64 reactions = 0;
    qint64 reactionSum = 0;
    qint64 longestReaction = -1;
    for (const WireStats& s : std::as_const(m_holdStats)) {
        holds += s.holds;
        worst = std::max(worst, s.maxOverrun);
        reactions += s.reactions;
        reactionSum += s.reactionSumUs;
        longestReaction = std::max(longestReaction, s.longestReactionUs);
    }
    QString figure = QStringLiteral("%1, max overrun %2 (limit %3)")
                         .arg(Plural(holds, "hold", "holds"))
                         .arg(worst)
                         .arg(m_settings.overrunLimit);
    QString reaction;
    if (reactions > 0) {
        reaction = QStringLiteral("reaction to %1 %2 on average, %3 at most")
                       .arg(m_settings.handshake == Handshake::CtsRts ? QStringLiteral("RTS on")
                                                                      : QStringLiteral("DC1"))
                       .arg(Ms(reactionSum / reactions), Ms(longestReaction));
        figure += QStringLiteral(", DC1 %1").arg(Ms(reactionSum / reactions));
    }
    const QString failure = holdFailure(m_testHolds);
    if (holds == 0) {
        finishTest(CheckResult::Verdict::Fail, figure,
                   QStringLiteral("no hold could be measured: the host's program was over "
                                  "before the control held it"));
    } else if (!failure.isEmpty()) {
        finishTest(CheckResult::Verdict::Fail, figure, failure);
    } else {
        finishTest(CheckResult::Verdict::Pass, figure,
                   QStringLiteral("the host paused at every hold within the tolerance%1")
                       .arg(reaction.isEmpty() ? QString() : QStringLiteral("; ") + reaction));
    }
    beginTest(3, QStringLiteral("RESET during READ"));
    beginPhase(Phase::ResetRead);
}

void HostCheck::judgeReset() {
    const WireStats& first = m_holdStats.value(0);
    const WireHold* resetHold = nullptr;
    for (const WireHold& h : first.recentHolds) {
        if (h.isKavros() && h.atUs >= m_testStartUs)
            resetHold = &h; // RESET's is the last of the READ
    }
    const bool answered = m_answered;
    QString figure = resetHold ? QStringLiteral("%1 after RESET")
                                     .arg(Plural(resetHold->characters, "character", "characters"))
                               : QStringLiteral("no hold");
    if (!resetHold) {
        finishTest(CheckResult::Verdict::Fail, figure,
                   QStringLiteral("the host was not sending when RESET came (its program ended "
                                  "too soon to tell)"));
    } else if (resetHold->characters > m_settings.overrunLimit ||
               resetHold->end == WireHold::End::NotPaused) {
        finishTest(CheckResult::Verdict::Fail, figure,
                   QStringLiteral("after RESET the host sent on: %1 characters (the control "
                                  "tolerates %2); it does not stop at DC4/DC3, a UART FIFO or a "
                                  "USB adapter still held them, or its handshake is off")
                       .arg(resetHold->characters)
                       .arg(m_settings.overrunLimit));
    } else if (!answered) {
        finishTest(CheckResult::Verdict::Fail, figure,
                   QStringLiteral("the host stopped at RESET but did not answer the next READ "
                                  "within %1 s: it must be restarted by hand after a stop")
                       .arg(kAnswerMs / 1000));
    } else {
        finishTest(CheckResult::Verdict::Pass, figure,
                   QStringLiteral("the host stopped %1 and answered the next READ")
                       .arg(resetHold->pauseUs >= 0
                                ? QStringLiteral("within %1").arg(Ms(resetHold->pauseUs))
                                : QStringLiteral("at once")));
    }
    beginTest(4, QStringLiteral("PUNCH"));
    beginPhase(Phase::Punch);
}

void HostCheck::judgePunch() {
    const WireStats& punch = m_holdStats.value(0);
    QString figure = QStringLiteral("%1 bytes sent").arg(punch.bytesSent);
    qint64 longestHostHold = -1;
    for (const WireHold& h : punch.recentHolds) {
        if (!h.isKavros() && h.endUs >= 0)
            longestHostHold = std::max(longestHostHold, h.endUs - h.atUs);
    }
    if (punch.hostHolds > 0)
        figure += QStringLiteral(", held %1 by the host (longest %2)")
                      .arg(Plural(punch.hostHolds, "time", "times"), Ms(longestHostHold));
    // The ready check: the hold after the punch.
    const WireHold* readyHold = nullptr;
    for (const WireHold& h : m_phaseStats.recentHolds) {
        if (h.isKavros() && h.atUs >= m_phaseStartUs && !readyHold)
            readyHold = &h;
    }
    if (punch.bytesSent == 0) {
        finishTest(CheckResult::Verdict::Fail, figure,
                   QStringLiteral("nothing could be punched: the host never let the control "
                                  "send (it holds with DC3 or CTS off from the start)"));
    } else if (!m_punchCompleted) {
        finishTest(CheckResult::Verdict::Fail, figure,
                   QStringLiteral("the punch did not complete (%1): the host held it and never "
                                  "let it go on")
                       .arg(m_punchEnd));
    } else if (punch.maxAfterHostHold > m_settings.overrunLimit) {
        finishTest(CheckResult::Verdict::Fail, figure,
                   QStringLiteral("the control sent %1 characters after the host's hold: the "
                                  "host's DC3 or CTS came too late to be obeyed in time")
                       .arg(punch.maxAfterHostHold));
    } else if (!m_answered) {
        finishTest(CheckResult::Verdict::Fail, figure,
                   QStringLiteral("after the punch the host did not answer READ within %1 s: it "
                                  "may still be receiving (does it know the end character?)")
                       .arg(kAnswerMs / 1000));
    } else if (readyHold && readyHold->end == WireHold::End::NotPaused) {
        finishTest(CheckResult::Verdict::Fail, figure,
                   QStringLiteral("after the punch the host answered READ but sent on through "
                                  "%1 (%2 characters after it): it ignores the control's "
                                  "handshake")
                       .arg(m_settings.handshake == Handshake::CtsRts ? QStringLiteral("RTS off")
                                                                      : QStringLiteral("DC3"))
                       .arg(readyHold->characters));
    } else {
        finishTest(CheckResult::Verdict::Pass, figure,
                   QStringLiteral("the punch completed; the host then answered READ and paused "
                                  "at a hold (what it stored is for the host to show)"));
    }
    judgeModemLines();
    finishAll();
}

void HostCheck::judgeModemLines() {
    beginTest(6, QStringLiteral("Modem lines"));
    const std::optional<ModemInputs> inputs = m_engine.comm().ModemInputsNow();
    if (!inputs) {
        finishTest(CheckResult::Verdict::Skip, QStringLiteral("none"),
                   QStringLiteral("the port reports no modem lines (a pty or a network port)"));
        return;
    }
    const QString figure = QStringLiteral("CTS %1, DSR %2")
                               .arg(inputs->cts ? QStringLiteral("on") : QStringLiteral("off"),
                                    inputs->dsr ? QStringLiteral("on") : QStringLiteral("off"));
    if (m_settings.handshake == Handshake::CtsRts && !inputs->cts) {
        finishTest(CheckResult::Verdict::Fail, figure,
                   QStringLiteral("CTS is off while the handshake is CTS/RTS: the host's RTS does "
                                  "not reach the control's CTS; check the cable (RTS-CTS crossed "
                                  "in a null-modem cable) and the host's hardware handshake"));
    } else if (m_settings.dtrAlways && !inputs->dsr) {
        finishTest(CheckResult::Verdict::Fail, figure,
                   QStringLiteral("DSR is off while DTR/DSR is on: the host's DTR does not reach "
                                  "the control's DSR; check the cable"));
    } else {
        finishTest(CheckResult::Verdict::Pass, figure,
                   QStringLiteral("the lines are as the handshake needs them"));
    }
}

void HostCheck::finishTest(CheckResult::Verdict verdict, const QString& figure,
                           const QString& why) {
    WireRecorder& recorder = m_engine.recorder();
    CheckResult result;
    result.number = m_number;
    result.name = m_name;
    result.verdict = verdict;
    result.figure = figure;
    result.why = why;
    const qint64 nowUs = recorder.now();
    result.durationMs = (nowUs - m_testStartUs) / 1000;
    result.timeline = CheckTimeline::fromRing(recorder.ring(), m_testStartSeq,
                                              recorder.ring().endSeq(), m_testStartUs, nowUs);
    for (const WireHold& h : std::as_const(m_testHolds)) {
        CheckTimeline::Hold hold;
        hold.atUs = h.atUs - m_testStartUs;
        hold.endUs = (h.endUs >= 0 ? h.endUs : nowUs) - m_testStartUs;
        hold.characters = h.characters;
        hold.fromHost = !h.isKavros();
        hold.overLimit = h.overLimit;
        hold.verdict = WireSummary::holdEnd(h);
        result.timeline.holds.append(hold);
    }
    m_run.results.append(result);
    emit testFinished(result);
}

void HostCheck::skipRest(const QString& why) {
    const QList<std::pair<int, QString>> kTests = {{1, QStringLiteral("READ")},
                                                          {2, QStringLiteral("READ with holds")},
                                                          {3, QStringLiteral("RESET during READ")},
                                                          {4, QStringLiteral("PUNCH")},
                                                          {5, QStringLiteral("Line settings")},
                                                          {6, QStringLiteral("Modem lines")}};
    for (const auto& [number, name] : kTests) {
        const bool ran = std::any_of(m_run.results.begin(), m_run.results.end(),
                                     [n = number](const CheckResult& r) { return r.number == n; });
        if (ran)
            continue;
        if (number == 6 && !m_stopped) {
            judgeModemLines();
            continue;
        }
        CheckResult skipped;
        skipped.number = number;
        skipped.name = name;
        skipped.verdict = CheckResult::Verdict::Skip;
        skipped.why = why;
        m_run.results.append(skipped);
        emit testFinished(skipped);
    }
    finishAll();
}

void HostCheck::finishAll() {
    if (m_done)
        return;
    m_done = true;
    m_phase = Phase::Done;
    std::sort(m_run.results.begin(), m_run.results.end(),
              [](const CheckResult& a, const CheckResult& b) { return a.number < b.number; });
    m_engine.setSettings(m_settings);
    emit finished();
}
