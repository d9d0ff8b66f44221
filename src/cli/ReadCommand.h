#pragma once

#include "cli/TransferCommand.h"

// kavro-cli read: READ, and the program that arrives written to -o FILE (replaced in one step)
// or to standard output.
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
};
