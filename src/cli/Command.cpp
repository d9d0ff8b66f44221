#include "cli/Command.h"

#include "cli/CliHelp.h"
#include "runner/ExitCode.h"

Command::Command(const CliEnvironment& environment, const CliOptions& options, QObject* parent)
    : QObject(parent), m_environment(environment), m_options(options) {}

void Command::error(const QString& message) {
    m_environment.writeErr(
        (QStringLiteral("kavro-cli: ") + message + QLatin1Char('\n')).toLocal8Bit());
}

void Command::warning(const QString& message) {
    error(QStringLiteral("warning: ") + message);
}

void Command::printLine(const QString& text) {
    m_environment.writeErr((text + QLatin1Char('\n')).toLocal8Bit());
}

int Command::usageError(const QString& message) {
    error(message);
    m_environment.writeErr((CliUsageHint(m_options.command) + QLatin1Char('\n')).toLocal8Bit());
    return ExitCode::Usage;
}

void Command::finishWith(int exitCode) {
    if (m_finished)
        return;
    m_finished = true;
    m_exitCode = exitCode;
    emit finished(exitCode);
}
