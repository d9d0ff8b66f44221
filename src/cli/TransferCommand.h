#pragma once

#include "cli/Command.h"
#include "cli/ControlSetup.h"
#include "runner/RunAction.h"

#include <QFile>
#include <memory>
#include <optional>

class ControlEngine;
class ProgressLine;
class TransferReport;
class TransferRunner;
class WireLogWriter;
struct RunOutcome;

// What read, punch, soak and dnc have in common: the control the command line asks for (kavro.ini
// and the options), its port, the trace, one TransferRunner for the command's action, the
// progress line, the report and the summary. The three commands add what is their own through
// the hooks below.
class TransferCommand : public Command {
    Q_OBJECT
public:
    TransferCommand(const CliEnvironment& environment, const CliOptions& options,
                    QObject* parent = nullptr);
    ~TransferCommand() override;

    void start() final;
    void interrupt() final;

protected:
    virtual RunAction action() const = 0;
    // Reads what the command needs from files into the control, before its port is touched;
    // false with problem set on a usage error.
    virtual bool prepare(ControlEngine& engine, QString* problem) = 0;
    // What the command sets on its runner beyond the common options, before it starts.
    virtual void configureRunner(TransferRunner& runner);
    // After the run: the command's own result (read writes the program). May change the exit
    // code and the report's message.
    virtual void afterRun(ControlEngine& engine, const RunOutcome& outcome, int* exitCode,
                          QString* message) = 0;
    virtual QString progressText(ControlEngine& engine, const TransferRunner& runner) const = 0;
    virtual QString summaryText(ControlEngine& engine, const RunOutcome& outcome) const = 0;
    // The command's own parts of the report.
    virtual void addToReport(TransferReport& report, ControlEngine& engine,
                             const RunOutcome* outcome) const;
    // The port as the texts name it: the address a network endpoint really uses where it says
    // more than the name.
    static QString portText(const ControlEngine& engine);
    // The summary's part about a network host: "; 12 bytes lost; host asked 9600 8N1, Xon/Xoff";
    // empty for a tty.
    static QString hostText(const ControlEngine& engine, const RunOutcome& outcome);

private:
    void onRunFinished();
    void finishTrace();
    void writeReport(const RunOutcome* outcome, const QString& end, int exitCode,
                     const QString& message);
    QString timeoutMessage() const;
    // Why --fail-on makes the run fail, or empty.
    QString failOnVerdict(const RunOutcome& outcome) const;

    std::optional<ControlSetup> m_setup;
    std::unique_ptr<ControlEngine> m_engine;
    QFile m_traceFile;
    std::unique_ptr<WireLogWriter> m_trace;
    std::unique_ptr<TransferRunner> m_runner;
    std::unique_ptr<ProgressLine> m_progress;
    bool m_interrupted = false; // before the run started
    QString m_toldWaiting;      // the address the last "waiting for a host" line named
};
