#pragma once

#include "cli/TransferCommand.h"

// kavro-cli punch FILE: the file loaded into the program memory, then PUNCH.
class PunchCommand : public TransferCommand {
    Q_OBJECT
public:
    using TransferCommand::TransferCommand;

protected:
    RunAction action() const override { return RunAction::Punch; }
    bool prepare(ControlEngine& engine, QString* problem) override;
    void afterRun(ControlEngine&, const RunOutcome&, int*, QString*) override {}
    QString progressText(ControlEngine& engine, const TransferRunner& runner) const override;
    QString summaryText(ControlEngine& engine, const RunOutcome& outcome) const override;
};
