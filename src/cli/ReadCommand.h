#pragma once

#include "cli/TransferCommand.h"
#include "text/OutputPath.h"

#include <optional>

// kavro-cli read: READ, and the program that arrives written to -o FILE (a file replaced in one
// step; a FIFO, a character device or /dev/fd/N written in place) or to standard output. A
// destination that cannot take it is refused before the port opens; one that fails after the
// transfer (a full disk) leaves the program in a fallback file, which the message and the report
// name. Nothing arrived: nothing is written. A program cut short (Ctrl-C, a time-out, a lost
// port) is written only with --keep-partial; otherwise the destination is left as it was.
class ReadCommand : public TransferCommand {
    Q_OBJECT
public:
    using TransferCommand::TransferCommand;

protected:
    RunAction action() const override { return RunAction::Read; }
    bool prepare(ControlEngine& engine, QString* problem) override;
    void afterRun(ControlEngine& engine, const RunOutcome& outcome, int* exitCode,
                  QString* message) override;
    QString progressText(ControlEngine& engine, const TransferRunner& runner) const override;
    QString summaryText(ControlEngine& engine, const RunOutcome& outcome) const override;
    void addToReport(TransferReport& report, ControlEngine& engine,
                     const RunOutcome* outcome) const override;

private:
    QString destinationName() const;

    // What became of the program, for the summary and the report.
    enum class Saved { NotYet, Written, NothingArrived, KeptBack, Fallback, Lost };
    Saved m_saved = Saved::NotYet;
    QString m_fallbackFile;
};
