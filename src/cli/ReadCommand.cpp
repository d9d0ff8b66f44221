#include "cli/ReadCommand.h"

#include "cli/CliText.h"
#include "cli/TransferReport.h"
#include "engine/ControlEngine.h"
#include "engine/TransferSummary.h"
#include "runner/ExitCode.h"
#include "runner/ReceivedProgram.h"
#include "runner/TransferRunner.h"
#include "text/AtomicFileWrite.h"

#include <QFileInfo>

bool ReadCommand::prepare(ControlEngine&, QString* problem) {
    if (options().outputFile.isEmpty())
        return true;
    const QFileInfo folder(QFileInfo(options().outputFile).absolutePath());
    if (folder.isDir())
        return true;
    *problem = QStringLiteral("-o: no folder %1").arg(folder.filePath());
    return false;
}

void ReadCommand::afterRun(ControlEngine& engine, const RunOutcome& outcome, int* exitCode,
                           QString* message) {
    const QByteArray bytes =
        ReceivedProgramBytes(engine.programMemory(), outcome.counters.linesReceived,
                             engine.unfinishedLine(), options().lineEnd);
    if (options().outputFile.isEmpty()) {
        environment().writeOut(bytes);
        return;
    }
    QString reason;
    if (WriteFileAtomically(options().outputFile, bytes, &reason))
        return;
    error(QStringLiteral("cannot write %1: %2").arg(options().outputFile, reason));
    // The program is lost unless the user sees why: never a success.
    if (*exitCode == ExitCode::Done)
        *exitCode = ExitCode::NotAsAsked;
    *message = QStringLiteral("the program could not be written");
}

QString ReadCommand::progressText(ControlEngine& engine, const TransferRunner& runner) const {
    const TransferCounters& c = engine.counters();
    return QStringLiteral("read %1: %2, %3 bytes, %4, %5")
        .arg(portText(engine), CliText::plural(c.linesReceived, "line", "lines"),
             CliText::grouped(c.bytesReceived),
             ByteRateText(c.bytesReceived, engine.transferElapsedMs()),
             CliText::elapsed(runner.runElapsedMs()));
}

QString ReadCommand::summaryText(ControlEngine& engine, const RunOutcome& o) const {
    const WireStats& wire = engine.recorder().stats();
    QString flow = QStringLiteral("; max overrun %1").arg(wire.maxOverrun);
    if (wire.overrunsOverLimit > 0)
        flow += QStringLiteral(" (%1 over the limit of %2)")
                    .arg(wire.overrunsOverLimit)
                    .arg(wire.setup.overrunLimit);
    const TransferCounters& c = o.counters;
    return QStringLiteral("read %1: %2, %3 bytes received in %4 (%5)%6; %7%8%9")
        .arg(portText(engine), CliText::plural(c.linesReceived, "line", "lines"),
             CliText::grouped(c.bytesReceived), CliText::seconds(o.transferMs),
             ByteRateText(c.bytesReceived, o.transferMs), flow, o.end, hostText(engine, o),
             options().outputFile.isEmpty()
                 ? QString()
                 : QStringLiteral("; written to ") + options().outputFile);
}

void ReadCommand::addToReport(TransferReport& report, ControlEngine& engine,
                              const RunOutcome*) const {
    report.setSection(QStringLiteral("output"),
                      options().outputFile.isEmpty() ? QStringLiteral("-") : options().outputFile);
    // The line a leaving host cut off (from 1), marked in the program; null when none was.
    report.setSection(QStringLiteral("cutLine"), engine.cutLine() >= 0
                                                     ? QJsonValue(qint64(engine.cutLine()) + 1)
                                                     : QJsonValue(QJsonValue::Null));
}
