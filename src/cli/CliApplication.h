#pragma once

#include "cli/CliEnvironment.h"

#include <QObject>
#include <QStringList>
#include <memory>

class Command;
class SignalWatcher;

// kavro-cli: one emulated control (or a shop of them) driven from the command line. Parses the
// arguments, answers --help and --version, and runs the command they name (ReadCommand,
// PunchCommand, SoakCommand, ShopCommand) from the event loop.
class CliApplication : public QObject {
    Q_OBJECT
public:
    explicit CliApplication(CliEnvironment environment, QObject* parent = nullptr);
    ~CliApplication() override;

    // arguments: as main() gets them, the program's name first. finished() follows once the
    // command has ended (before start() returns when there is nothing to run).
    void start(const QStringList& arguments);
    bool isFinished() const { return m_finished; }
    int exitCode() const { return m_exitCode; }

signals:
    // The command pressed READ (its first one) or PUNCH, or the shop started every machine: a
    // host that waits for no signal may send from now on.
    void commandStarted();
    void finished(int exitCode);

public slots:
    // SIGINT or SIGTERM: RESET, as Ctrl-C does.
    void interrupt();
    // std::bad_alloc reached the event loop (CliCoreApplication): the command ends with a
    // message, its report and exit code 1.
    void abandonForMemory();

private:
    void finishWith(int exitCode);

    CliEnvironment m_environment;
    std::unique_ptr<SignalWatcher> m_watcher;
    std::unique_ptr<Command> m_command;
    bool m_interrupted = false; // an interrupt before the command started
    bool m_finished = false;
    int m_exitCode = 0;
};
