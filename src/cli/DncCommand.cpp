#include "cli/DncCommand.h"

#include "cli/CliText.h"
#include "cli/TransferReport.h"
#include "engine/ControlEngine.h"
#include "runner/TransferRunner.h"

#include <QLocale>

namespace {

QString Seconds(qint64 ms) {
    return QLocale::c().toString(static_cast<double>(ms) / 1000.0, 'f', 2) + QStringLiteral(" s");
}

} // namespace

DncSettings DncCommand::settings() const {
    DncSettings s;
    s.blocksPerSecond = options().dncBlocksPerSecond;
    s.bufferBytes = options().dncBufferBytes;
    return s;
}

bool DncCommand::prepare(ControlEngine&, QString*) {
    return true;
}

void DncCommand::configureRunner(TransferRunner& runner) {
    runner.setDncSettings(settings());
}

void DncCommand::afterRun(ControlEngine&, const RunOutcome&, int*, QString*) {}

QString DncCommand::progressText(ControlEngine& engine, const TransferRunner& runner) const {
    const DncExecution* dnc = runner.dncExecution();
    const DncFigures f = dnc ? dnc->figures() : DncFigures();
    return QStringLiteral("dnc %1: %2 executed, buffer %3 bytes, starved %4 (%5x), %6")
        .arg(engine.portName(), CliText::plural(f.blocksExecuted, "block", "blocks"),
             CliText::grouped(dnc ? dnc->bufferedBytes() : 0), Seconds(f.starvedMs),
             QString::number(f.starvations), CliText::elapsed(runner.runElapsedMs()));
}

QString DncCommand::summaryText(ControlEngine& engine, const RunOutcome& o) const {
    const DncFigures f = o.dnc.value_or(DncFigures());
    const TransferCounters& c = o.counters;
    return QStringLiteral("dnc %1: %2 executed of %3 received (%4 bytes) at %5 blocks/s from a "
                          "%6-byte buffer; starved %7 in %8 (longest %9); %10")
        .arg(engine.portName(), CliText::plural(f.blocksExecuted, "block", "blocks"),
             CliText::grouped(c.linesReceived), CliText::grouped(c.bytesReceived),
             QLocale::c().toString(settings().blocksPerSecond),
             QString::number(settings().bufferBytes), Seconds(f.starvedMs),
             CliText::plural(f.starvations, "stretch", "stretches"), Seconds(f.longestStarvedMs),
             o.end);
}

void DncCommand::addToReport(TransferReport& report, ControlEngine&,
                             const RunOutcome* outcome) const {
    QJsonObject dnc =
        TransferReport::dncJson(outcome && outcome->dnc ? *outcome->dnc : DncFigures());
    dnc.insert(QStringLiteral("blocksPerSecond"), settings().blocksPerSecond);
    dnc.insert(QStringLiteral("bufferBytes"), settings().bufferBytes);
    report.setSection(QStringLiteral("dnc"), dnc);
}
