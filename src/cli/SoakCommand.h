#pragma once

#include "cli/TransferCommand.h"

// kavro-cli soak --check REF: the line check on with REF as the reference text, READ, and the
// control's repeat cycle after every received program, until --cycles, --duration or Ctrl-C.
class SoakCommand : public TransferCommand {
    Q_OBJECT
public:
    using TransferCommand::TransferCommand;

protected:
    RunAction action() const override { return RunAction::Soak; }
    bool prepare(ControlEngine& engine, QString* problem) override;
    void afterRun(ControlEngine&, const RunOutcome&, int*, QString*) override {}
    QString progressText(ControlEngine& engine, const TransferRunner& runner) const override;
    QString summaryText(ControlEngine& engine, const RunOutcome& outcome) const override;
};
