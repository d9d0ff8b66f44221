#pragma once

#include "cli/Command.h"

#include <QStringList>
#include <memory>

class ControlEngine;
class HostCheck;

// kavro-cli check: the host check (HostCheck) on the port and settings the command line asks for,
// with the line rate emulated unless --no-line-rate; the table of verdicts on standard output,
// the JUnit and HTML reports where asked. Exit 0 when every test passed, 1 when one failed or
// the check was interrupted, 2 on bad usage, 3 when the port could not be opened or was lost.
class CheckCommand : public Command {
    Q_OBJECT
public:
    CheckCommand(const CliEnvironment& environment, const CliOptions& options,
                 QObject* parent = nullptr);
    ~CheckCommand() override;

    void start() override;
    void interrupt() override;

private:
    void onTestFinished();
    void onCheckFinished();
    bool writeFile(const QString& path, const QByteArray& bytes);

    std::unique_ptr<ControlEngine> m_engine;
    std::unique_ptr<HostCheck> m_check;
    bool m_interrupted = false;
};
