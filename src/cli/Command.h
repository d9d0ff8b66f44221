#pragma once

#include "cli/CliEnvironment.h"
#include "cli/CliOptions.h"

#include <QObject>
#include <QString>

// One command of kavro-cli (read, punch, soak, shop): it works from the event loop. start()
// begins it and returns; finished() follows once, with the exit code (from start() itself when
// the command ends before anything runs, such as on a usage error). interrupt() is Ctrl-C.
class Command : public QObject {
    Q_OBJECT
public:
    Command(const CliEnvironment& environment, const CliOptions& options,
            QObject* parent = nullptr);

    virtual void start() = 0;
    virtual void interrupt() = 0;
    // Memory ran out (std::bad_alloc reached the event loop): says so, writes what --report asks
    // for as far as it can, and ends the command with exit code 1.
    void abandonForMemory();

    bool isFinished() const { return m_finished; }
    int exitCode() const { return m_exitCode; }

signals:
    // The command pressed READ (its first one) or PUNCH, or the shop started every machine: a
    // host that waits for no signal may send from now on.
    void started();
    void finished(int exitCode);

protected:
    // "kavro-cli: <message>" on standard error.
    void error(const QString& message);
    // "kavro-cli: warning: <message>" on stderr: something the command goes on without.
    void warning(const QString& message);
    // A line on standard error (the summary).
    void printLine(const QString& text);
    // The message and the command's usage hint; returns the usage exit code.
    int usageError(const QString& message);
    // Ends the command with this exit code (once).
    void finishWith(int exitCode);

    const CliEnvironment& environment() const { return m_environment; }
    const CliOptions& options() const { return m_options; }

private:
    CliEnvironment m_environment;
    CliOptions m_options;
    bool m_finished = false;
    int m_exitCode = 0;
};
