#include "cli/PunchCommand.h"
#include "text/LocalFile.h"

#include <QFileInfo>

#include "cli/CliText.h"
#include "engine/ControlEngine.h"
#include "engine/TransferSummary.h"
#include "runner/TransferRunner.h"
#include "tape/ProgramFile.h"

// The program goes straight into the program memory, line by line, without a copy of the file
// in between.
bool PunchCommand::prepare(ControlEngine& engine, QString* problem) {
    const QString& path = options().programFile;
    if (!LocalFile::isFile(path)) {
        *problem = QStringLiteral("%1: no such file").arg(path);
        return false;
    }
    QString reason;
    const bool read = engine.programMemory().loadLines(
        [&](const auto& addLine) { return ReadProgramFileLines(path, addLine, nullptr, &reason); });
    if (!read) {
        *problem = QStringLiteral("%1: %2").arg(path, reason);
        return false;
    }
    // As the window loads a program file: an empty file is one empty line.
    if (engine.programMemory().isEmpty())
        engine.programMemory().setLines({QString()});
    engine.setActiveLine(0);
    engine.setLoadedProgramName(QFileInfo(path).completeBaseName());
    return true;
}

QString PunchCommand::progressText(ControlEngine& engine, const TransferRunner& runner) const {
    const TransferCounters& c = engine.counters();
    return QStringLiteral("punch %1: %2 of %3, %4 bytes, %5, %6")
        .arg(portText(engine), CliText::grouped(c.linesSent),
             CliText::plural(engine.programMemory().lineCount(), "line", "lines"),
             CliText::grouped(c.bytesSent), ByteRateText(c.bytesSent, engine.transferElapsedMs()),
             CliText::elapsed(runner.runElapsedMs()));
}

QString PunchCommand::summaryText(ControlEngine& engine, const RunOutcome& o) const {
    const WireStats& wire = engine.recorder().stats();
    QString flow;
    if (wire.hostHolds > 0)
        flow = QStringLiteral("; held by the host %1")
                   .arg(CliText::plural(wire.hostHolds, "time", "times"));
    const TransferCounters& c = o.counters;
    return QStringLiteral("punch %1: %2, %3 bytes sent in %4 (%5)%6; %7%8")
        .arg(portText(engine), CliText::plural(c.linesSent, "line", "lines"),
             CliText::grouped(c.bytesSent), CliText::secondsUs(o.transferUs),
             CliText::rateUs(c.bytesSent, o.transferUs), flow, o.end, hostText(engine, o));
}
