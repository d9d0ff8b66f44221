#include "cli/Command.h"

#include "cli/CliHelp.h"
#include "cli/TransferReport.h"
#include "config/AppIdentity.h"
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

void Command::abandonForMemory() {
    if (m_finished)
        return;
    const QString message =
        QStringLiteral("out of memory: the run was stopped and what it received is lost");
    error(message);
    if (!m_options.reportFile.isEmpty()) {
        TransferReport report(QStringLiteral("kavro-cli"), LoadAppIdentity().ProgramVersion,
                              CliCommandName(m_options.command));
        report.setEnd(QStringLiteral("out of memory"), ExitCode::NotAsAsked);
        report.setMessage(message);
        QString reason;
        if (!report.write(m_options.reportFile, &reason))
            error(QStringLiteral("cannot write %1: %2").arg(m_options.reportFile, reason));
    }
    finishWith(ExitCode::NotAsAsked);
}
