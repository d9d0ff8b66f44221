#include "cli/ReadCommand.h"

#include "cli/CliText.h"
#include "cli/TransferReport.h"
#include "engine/ControlEngine.h"
#include "engine/TransferSummary.h"
#include "runner/ExitCode.h"
#include "runner/ProgramSave.h"
#include "runner/TransferRunner.h"

#include <QJsonValue>

bool ReadCommand::prepare(ControlEngine&, QString* problem) {
    if (options().outputFile.isEmpty())
        return true;
    const OutputPath output = OutputPath::examine(options().outputFile);
    if (!output.isRefused())
        return true;
    *problem = QStringLiteral("-o: ") + output.problem();
    return false;
}

QString ReadCommand::destinationName() const {
    return options().outputFile.isEmpty() || options().outputFile == QLatin1String("-")
               ? QStringLiteral("standard output")
               : options().outputFile;
}

void ReadCommand::afterRun(ControlEngine& engine, const RunOutcome& outcome, int* exitCode,
                           QString* message) {
    const QString destination = destinationName();
    const QString leftAlone = options().outputFile.isEmpty() || options().outputFile == "-"
                                  ? QStringLiteral("nothing written to %1").arg(destination)
                                  : QStringLiteral("%1 left as it was").arg(destination);
    const auto tell = [this, message](const QString& text) {
        error(text);
        if (message->isEmpty())
            *message = text;
        else
            *message += QStringLiteral("; ") + text;
    };
    if (!HasReceivedProgram(engine.programMemory(), outcome.counters.linesReceived,
                            engine.unfinishedLine())) {
        m_saved = Saved::NothingArrived;
        tell(QStringLiteral("no program arrived: ") + leftAlone);
        return;
    }
    if (outcome.exitCode != ExitCode::Done && !options().keepPartial) {
        m_saved = Saved::KeptBack;
        tell(QStringLiteral("the program was cut short after %1: %2 (--keep-partial writes what "
                            "arrived)")
                 .arg(CliText::plural(outcome.counters.linesReceived, "line", "lines"), leftAlone));
        return;
    }
    const OutputPath output = OutputPath::examine(
        options().outputFile.isEmpty() ? QStringLiteral("-") : options().outputFile);
    const ReceivedProgramSource source{engine.programMemory(), outcome.counters.linesReceived,
                                       engine.unfinishedLine(), options().lineEnd};
    const ProgramSave save = SaveReceivedProgram(
        output, source,
        options().outputFile.isEmpty() ? QStringLiteral("read") : options().outputFile,
        [this](QByteArrayView piece) {
            environment().writeOut(piece.toByteArray());
            return true;
        });
    if (save.written) {
        m_saved = Saved::Written;
        return;
    }
    // The program is lost unless the user sees why and where it is: never a success.
    if (*exitCode == ExitCode::Done)
        *exitCode = ExitCode::NotAsAsked;
    QString text = QStringLiteral("cannot write %1: %2").arg(destination, save.problem);
    if (!save.fallbackFile.isEmpty()) {
        m_saved = Saved::Fallback;
        m_fallbackFile = save.fallbackFile;
        text += QStringLiteral("; the program was written to %1 instead").arg(save.fallbackFile);
    } else {
        m_saved = Saved::Lost;
        text += QStringLiteral("; nor to a fallback file: %1").arg(save.fallbackProblem);
    }
    tell(text);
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
    if (wire.parityErrors > 0)
        flow += QStringLiteral("; %1").arg(
            CliText::plural(wire.parityErrors, "parity error", "parity errors"));
    if (wire.overrunsOverLimit > 0)
        flow += QStringLiteral(" (%1 over the limit of %2)")
                    .arg(wire.overrunsOverLimit)
                    .arg(wire.setup.overrunLimit);
    QString saved;
    switch (m_saved) {
    case Saved::Written:
        if (!options().outputFile.isEmpty())
            saved = QStringLiteral("; written to ") + destinationName();
        break;
    case Saved::Fallback:
        saved = QStringLiteral("; written to ") + m_fallbackFile;
        break;
    case Saved::NothingArrived:
    case Saved::KeptBack:
    case Saved::Lost:
        saved = QStringLiteral("; not written");
        break;
    case Saved::NotYet:
        break;
    }
    const TransferCounters& c = o.counters;
    return QStringLiteral("read %1: %2, %3 bytes received in %4 (%5)%6; %7%8%9")
        .arg(portText(engine), CliText::plural(c.linesReceived, "line", "lines"),
             CliText::grouped(c.bytesReceived), CliText::secondsUs(o.transferUs),
             CliText::rateUs(c.bytesReceived, o.transferUs), flow, o.end, hostText(engine, o),
             saved);
}

void ReadCommand::addToReport(TransferReport& report, ControlEngine& engine,
                              const RunOutcome*) const {
    report.setSection(QStringLiteral("output"),
                      options().outputFile.isEmpty() ? QStringLiteral("-") : options().outputFile);
    // The line a leaving host cut off (from 1), marked in the program; null when none was.
    report.setSection(QStringLiteral("cutLine"), engine.cutLine() >= 0
                                                     ? QJsonValue(qint64(engine.cutLine()) + 1)
                                                     : QJsonValue(QJsonValue::Null));
    report.setSection(QStringLiteral("outputWritten"), m_saved == Saved::Written);
    report.setSection(QStringLiteral("fallbackFile"), m_fallbackFile.isEmpty()
                                                          ? QJsonValue(QJsonValue::Null)
                                                          : QJsonValue(m_fallbackFile));
}
