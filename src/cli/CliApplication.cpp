#include "cli/CliApplication.h"

#include "cli/CheckCommand.h"
#include "cli/CliHelp.h"
#include "cli/CliOptionParser.h"
#include "cli/DncCommand.h"
#include "cli/PunchCommand.h"
#include "cli/ReadCommand.h"
#include "cli/ShopCommand.h"
#include "cli/SignalWatcher.h"
#include "cli/SoakCommand.h"
#include "config/AppIdentity.h"
#include "runner/ExitCode.h"

CliApplication::CliApplication(CliEnvironment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)) {
    if (!m_environment.makeDevice)
        m_environment.makeDevice = [] { return SerialDevice::createSystemDevice(); };
    if (!m_environment.userFilesPath)
        m_environment.userFilesPath = [] { return KavroUserFilesPath(); };
    if (!m_environment.writeOut)
        m_environment.writeOut = [](const QByteArray&) {};
    if (!m_environment.writeErr)
        m_environment.writeErr = [](const QByteArray&) {};
}

CliApplication::~CliApplication() = default;

void CliApplication::interrupt() {
    if (m_command)
        m_command->interrupt();
    else
        m_interrupted = true;
}

void CliApplication::start(const QStringList& arguments) {
    const CliOptionParser::Result parsed = CliOptionParser::parse(arguments.mid(1));
    if (!parsed.ok()) {
        m_environment.writeErr(
            (QStringLiteral("kavro-cli: ") + parsed.error + QLatin1Char('\n')).toLocal8Bit());
        m_environment.writeErr(
            (CliUsageHint(parsed.options.command) + QLatin1Char('\n')).toLocal8Bit());
        finishWith(ExitCode::Usage);
        return;
    }
    const CliOptions& options = parsed.options;
    if (options.version) {
        m_environment.writeOut(CliVersionText(LoadAppIdentity()).toUtf8());
        finishWith(ExitCode::Done);
        return;
    }
    if (options.help) {
        m_environment.writeOut(CliHelpText(options.command).toUtf8());
        finishWith(ExitCode::Done);
        return;
    }
    if (m_environment.watchSignals) {
        m_watcher = std::make_unique<SignalWatcher>();
        connect(m_watcher.get(), &SignalWatcher::terminationRequested, this,
                &CliApplication::interrupt);
    }
    switch (options.command) {
    case CliCommand::Read:
        m_command = std::make_unique<ReadCommand>(m_environment, options);
        break;
    case CliCommand::Punch:
        m_command = std::make_unique<PunchCommand>(m_environment, options);
        break;
    case CliCommand::Soak:
        m_command = std::make_unique<SoakCommand>(m_environment, options);
        break;
    case CliCommand::Shop:
        m_command = std::make_unique<ShopCommand>(m_environment, options);
        break;
    case CliCommand::Check:
        m_command = std::make_unique<CheckCommand>(m_environment, options);
        break;
    case CliCommand::Dnc:
        m_command = std::make_unique<DncCommand>(m_environment, options);
        break;
    case CliCommand::None:
        finishWith(ExitCode::Usage);
        return;
    }
    connect(m_command.get(), &Command::started, this, &CliApplication::commandStarted);
    connect(m_command.get(), &Command::finished, this, &CliApplication::finishWith);
    if (m_interrupted)
        m_command->interrupt();
    m_command->start();
}

void CliApplication::abandonForMemory() {
    if (m_finished)
        return;
    if (m_command) {
        m_command->abandonForMemory();
        return;
    }
    m_environment.writeErr(QByteArrayLiteral("kavro-cli: out of memory\n"));
    finishWith(ExitCode::NotAsAsked);
}

void CliApplication::finishWith(int exitCode) {
    if (m_finished)
        return;
    m_finished = true;
    m_exitCode = exitCode;
    emit finished(exitCode);
}
