#include "cli/CheckCommand.h"

#include "check/CheckJUnit.h"
#include "check/CheckPage.h"
#include "check/CheckProgram.h"
#include "check/CheckTable.h"
#include "check/HostCheck.h"
#include "cli/ControlSetup.h"
#include "device/naming/PortNames.h"
#include "engine/ControlEngine.h"
#include "runner/ExitCode.h"
#include "tape/ProgramFile.h"
#include "text/AtomicFileWrite.h"

#include <QFileInfo>

CheckCommand::CheckCommand(const CliEnvironment& environment, const CliOptions& options,
                           QObject* parent)
    : Command(environment, options, parent) {}

CheckCommand::~CheckCommand() {
    m_check.reset();
}

void CheckCommand::start() {
    if (options().printProgram) {
        environment().writeOut(
            (CheckProgram().join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1());
        finishWith(ExitCode::Done);
        return;
    }
    QStringList program = CheckProgram();
    QString programName = QStringLiteral("built-in (%1 lines)").arg(program.size());
    if (!options().programFile.isEmpty()) {
        const QString& path = options().programFile;
        if (!QFileInfo(path).isFile()) {
            finishWith(usageError(QStringLiteral("--program: %1: no such file").arg(path)));
            return;
        }
        program.clear();
        QString reason;
        const bool read = ReadProgramFileLines(
            path, [&program](QStringView line) { program.append(line.toString()); }, nullptr,
            &reason);
        if (!read || program.isEmpty()) {
            finishWith(usageError(QStringLiteral("--program: %1: %2")
                                      .arg(path, read ? QStringLiteral("empty") : reason)));
            return;
        }
        programName = QStringLiteral("%1 (%2 lines)").arg(path).arg(program.size());
    }
    for (const QString& file : {options().junitFile, options().htmlFile}) {
        if (file.isEmpty())
            continue;
        const QFileInfo folder(QFileInfo(file).absolutePath());
        if (!folder.isDir()) {
            finishWith(
                usageError(QStringLiteral("no folder %1 for %2").arg(folder.filePath(), file)));
            return;
        }
    }
    QString problem;
    std::optional<ControlSetup> setup =
        ResolveControlSetup(options(), environment().userFilesPath, &problem);
    if (!setup) {
        finishWith(usageError(problem));
        return;
    }
    // Overruns and reactions mean on a pty what they mean on a UART only at the line's pace.
    setup->settings.emulateLineRate = !options().lineRateOff;
    setup->settings.dripFeed = false;
    const QString settingsFile = setup->settingsFile;
    m_engine = std::make_unique<ControlEngine>(environment().makeDevice(), [settingsFile](int n) {
        return DevicePathForPort(n, ConfiguredPorts(settingsFile));
    });
    ControlEngine& engine = *m_engine;
    engine.loadSettings(setup->settings);
    engine.finishStartup();
    if (setup->port.path.isEmpty())
        engine.switchPort(setup->port.number);
    else
        engine.switchPortToDevice(setup->port.path, setup->port.number);
    if (!engine.comm().Active()) {
        error(engine.portLabel());
        finishWith(ExitCode::Port);
        return;
    }
    if (m_interrupted) {
        finishWith(ExitCode::NotAsAsked);
        return;
    }
    m_check = std::make_unique<HostCheck>(engine, program, programName);
    connect(m_check.get(), &HostCheck::testFinished, this, &CheckCommand::onTestFinished);
    connect(m_check.get(), &HostCheck::finished, this, &CheckCommand::onCheckFinished);
    if (!options().quiet)
        printLine(QStringLiteral("checking the host on %1 ...").arg(engine.portName()));
    m_check->start();
    emit started();
}

void CheckCommand::interrupt() {
    if (m_check)
        m_check->stop();
    else
        m_interrupted = true;
}

void CheckCommand::onTestFinished() {
    const CheckResult& r = m_check->run().results.last();
    if (!options().quiet)
        printLine(QStringLiteral("  %1 %2: %3")
                      .arg(r.number)
                      .arg(r.name, CheckResult::verdictText(r.verdict)));
}

bool CheckCommand::writeFile(const QString& path, const QByteArray& bytes) {
    QString reason;
    if (WriteFileAtomically(path, bytes, &reason))
        return true;
    error(QStringLiteral("cannot write %1: %2").arg(path, reason));
    return false;
}

void CheckCommand::onCheckFinished() {
    const CheckRun& run = m_check->run();
    const QString table = CheckTable::text(run);
    if (options().quiet)
        environment().writeOut(table.section(QLatin1Char('\n'), -2).toUtf8());
    else
        environment().writeOut(table.toUtf8());
    bool written = true;
    if (!options().junitFile.isEmpty())
        written = writeFile(options().junitFile, CheckJUnit::xml(run)) && written;
    if (!options().htmlFile.isEmpty())
        written =
            writeFile(options().htmlFile,
                      CheckPage::html(run, QStringLiteral("Kavro host check: %1").arg(run.port))) &&
            written;
    const bool portLost = !m_engine->comm().Active();
    if (portLost) {
        error(m_engine->portLabel());
        finishWith(ExitCode::Port);
        return;
    }
    finishWith(run.passed() && written ? ExitCode::Done : ExitCode::NotAsAsked);
}
