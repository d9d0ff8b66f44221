#pragma once

#include "cli/CliEnvironment.h"
#include "cli/CliOptions.h"
#include "cli/CommandRunner.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringList>

class ControlEngine;
class ProgramMemory;
class ShopRunner;

// kavro-cli: one emulated control driven from the command line. Parses the arguments, builds
// the control with the settings of kavro.ini and the command line, opens its port, runs the
// command, writes the received program, the report and the summary, and returns the exit code.
class CliApplication : public QObject {
    Q_OBJECT
public:
    explicit CliApplication(CliEnvironment environment, QObject* parent = nullptr);

    // arguments: as main() gets them, the program's name first.
    int run(const QStringList& arguments);

    // The received program as it is written: each line of the memory followed by the line end,
    // Latin-1 through the tape bridge; an unfinished last line (still being assembled when the
    // transfer stopped) without one. linesReceived 0 means the memory holds nothing received.
    static QByteArray programBytes(const ProgramMemory& memory, qint64 linesReceived,
                                   const QString& unfinishedLine, CliLineEnd lineEnd);

signals:
    // The command pressed READ (its first one) or PUNCH, or the shop started every machine: a
    // host that waits for no signal may send from now on.
    void commandStarted();

public slots:
    // SIGINT or SIGTERM: RESET, as Ctrl-C does.
    void interrupt();

private:
    int runCommand(const CliOptions& options);
    int runShop(const CliOptions& options);
    int usageError(const QString& message, CliCommand command);
    void error(const QString& message);
    void printLine(const QString& text);
    QString progressText(const CliOptions& options, ControlEngine& engine) const;
    QString summaryText(const CliOptions& options, ControlEngine& engine,
                        const RunOutcome& outcome) const;
    QString timeoutMessage(const CliOptions& options) const;
    bool writeProgram(const CliOptions& options, const ControlEngine& engine,
                      const RunOutcome& outcome);
    void writeReport(const CliOptions& options, ControlEngine& engine,
                     const RunOutcome* outcome, const QString& end, int exitCode,
                     const QString& message);

    CliEnvironment m_environment;
    QPointer<CommandRunner> m_runner;
    QPointer<ShopRunner> m_shop;
    bool m_interrupted = false; // an interrupt before the command started
};
