#include "cli/SoakCommand.h"
#include "text/LocalFile.h"

#include "cli/CliText.h"
#include "engine/ControlEngine.h"
#include "runner/TransferRunner.h"
#include "tape/ProgramFile.h"

bool SoakCommand::prepare(ControlEngine& engine, QString* problem) {
    const QString& path = options().checkFile;
    if (!LocalFile::isFile(path)) {
        *problem = QStringLiteral("%1: no such file").arg(path);
        return false;
    }
    ProgramText program;
    QString reason;
    if (!ReadProgramFile(path, &program, &reason)) {
        *problem = QStringLiteral("%1: %2").arg(path, reason);
        return false;
    }
    engine.setReferenceText(program.lines);
    return true;
}

QString SoakCommand::progressText(ControlEngine& engine, const TransferRunner& runner) const {
    const TransferCounters& c = engine.counters();
    return QStringLiteral("soak %1: cycle %2, %3, %4, %5 bytes, %6")
        .arg(portText(engine), QString::number(runner.cyclesCompleted() + 1),
             CliText::plural(runner.mismatchCount(), "mismatch", "mismatches"),
             CliText::plural(c.linesReceived, "line", "lines"), CliText::grouped(c.bytesReceived),
             CliText::elapsed(runner.runElapsedMs()));
}

QString SoakCommand::summaryText(ControlEngine& engine, const RunOutcome& o) const {
    int complete = 0;
    int mismatches = 0;
    for (const SoakCycle& cycle : o.cycles) {
        complete += cycle.complete ? 1 : 0;
        mismatches += static_cast<int>(cycle.mismatches.size());
    }
    return QStringLiteral("soak %1: %2, %3, %4 received in %5; %6%7")
        .arg(portText(engine), CliText::plural(complete, "cycle", "cycles"),
             CliText::plural(mismatches, "mismatch", "mismatches"),
             CliText::plural(o.counters.linesReceived, "line", "lines"), CliText::seconds(o.runMs),
             o.end, hostText(engine, o));
}
