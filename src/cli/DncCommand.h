#pragma once

#include "cli/TransferCommand.h"
#include "runner/DncExecution.h"

// kavro-cli dnc RATE [BUFFER]: READ in DNC mode (RunAction::Dnc): the blocks are executed out of
// the input buffer as they come and nothing is kept; the summary and the report tell the blocks
// executed and the buffer's starvation.
class DncCommand : public TransferCommand {
    Q_OBJECT
public:
    using TransferCommand::TransferCommand;

protected:
    RunAction action() const override { return RunAction::Dnc; }
    bool prepare(ControlEngine& engine, QString* problem) override;
    void configureRunner(TransferRunner& runner) override;
    void afterRun(ControlEngine& engine, const RunOutcome& outcome, int* exitCode,
                  QString* message) override;
    QString progressText(ControlEngine& engine, const TransferRunner& runner) const override;
    QString summaryText(ControlEngine& engine, const RunOutcome& outcome) const override;
    void addToReport(TransferReport& report, ControlEngine& engine,
                     const RunOutcome* outcome) const override;

private:
    DncSettings settings() const;
};
