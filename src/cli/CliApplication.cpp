#include "cli/CliApplication.h"

#include "cli/CliExitCode.h"
#include "cli/CliHelp.h"
#include "cli/CliOptionParser.h"
#include "cli/ControlSetup.h"
#include "cli/ProgressLine.h"
#include "cli/ShopConfig.h"
#include "cli/ShopRunner.h"
#include "cli/SignalWatcher.h"
#include "cli/TransferReport.h"
#include "config/AppIdentity.h"
#include "config/Settings.h"
#include "device/port/CommPort.h"
#include "device/naming/PortNames.h"
#include "wire/WireLogWriter.h"
#include "engine/ControlEngine.h"
#include "tape/ProgramFile.h"
#include "tape/ProgramMemory.h"
#include "tape/TapeText.h"
#include "text/AtomicFileWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <memory>
#include <utility>

namespace {

constexpr QLatin1StringView kProgramName("kavro-cli");

// 1234567 -> "1 234 567", as the panel's figures are grouped.
QString Grouped(qint64 value) {
    QString text = QString::number(value < 0 ? -value : value);
    for (qsizetype i = text.size() - 3; i > 0; i -= 3)
        text.insert(i, QLatin1Char(' '));
    return value < 0 ? QLatin1Char('-') + text : text;
}

QString RateText(qint64 bytes, qint64 ms) {
    if (ms <= 0)
        return QStringLiteral("- B/s");
    const double perSecond = static_cast<double>(bytes) * 1000.0 / static_cast<double>(ms);
    if (perSecond >= 1e6)
        return QStringLiteral("%1 MB/s").arg(perSecond / 1e6, 0, 'f', 2);
    if (perSecond >= 1e3)
        return QStringLiteral("%1 kB/s").arg(perSecond / 1e3, 0, 'f', 1);
    return QStringLiteral("%1 B/s").arg(perSecond, 0, 'f', 0);
}

// 3723400 -> "1:02:03", 63400 -> "1:03", 3400 -> "0:03".
QString ElapsedText(qint64 ms) {
    const qint64 seconds = ms / 1000;
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

QString SecondsText(qint64 ms) {
    return QLocale::c().toString(static_cast<double>(ms) / 1000.0, 'f', ms < 10000 ? 2 : 1) +
           QStringLiteral(" s");
}

QString Plural(qint64 n, const char* one, const char* many) {
    return Grouped(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

} // namespace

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

void CliApplication::interrupt() {
    if (m_runner)
        m_runner->interrupt();
    else if (m_shop)
        m_shop->interrupt();
    else
        m_interrupted = true;
}

int CliApplication::run(const QStringList& arguments) {
    const CliOptionParser::Result parsed = CliOptionParser::parse(arguments.mid(1));
    if (!parsed.ok())
        return usageError(parsed.error, parsed.options.command);
    const CliOptions& options = parsed.options;
    if (options.version) {
        m_environment.writeOut(CliVersionText(LoadAppIdentity()).toUtf8());
        return CliExitCode::Done;
    }
    if (options.help) {
        m_environment.writeOut(CliHelpText(options.command).toUtf8());
        return CliExitCode::Done;
    }
    std::unique_ptr<SignalWatcher> watcher;
    if (m_environment.watchSignals) {
        watcher = std::make_unique<SignalWatcher>();
        connect(watcher.get(), &SignalWatcher::terminationRequested, this,
                &CliApplication::interrupt);
    }
    if (options.command == CliCommand::Shop)
        return runShop(options);
    return runCommand(options);
}

int CliApplication::runShop(const CliOptions& options) {
    // [Ports] for the machines' COM numbers comes from kavro.ini, or the file --ini names.
    const QString settingsFile = options.settingsFile.isEmpty()
                                     ? SettingsFilePath(m_environment.userFilesPath())
                                     : options.settingsFile;
    if (!options.settingsFile.isEmpty() && !QFileInfo(options.settingsFile).isFile())
        return usageError(QStringLiteral("--ini: %1 is no file").arg(options.settingsFile),
                          options.command);
    // Everything in the file is checked before any port is opened.
    QString problem;
    std::optional<ShopConfig> config = ShopConfig::load(options.shopFile, settingsFile, &problem);
    if (!config)
        return usageError(problem, options.command);
    ShopRunner shop(m_environment, std::move(*config), settingsFile);
    shop.setDurationMs(options.durationMs);
    shop.setReportFile(options.reportFile);
    shop.setQuiet(options.quiet);
    connect(&shop, &ShopRunner::started, this, &CliApplication::commandStarted);
    m_shop = &shop;
    if (m_interrupted)
        shop.interrupt();
    const int exitCode = shop.run();
    m_shop = nullptr;
    return exitCode;
}

int CliApplication::usageError(const QString& message, CliCommand command) {
    error(message);
    m_environment.writeErr((CliUsageHint(command) + QLatin1Char('\n')).toLocal8Bit());
    return CliExitCode::Usage;
}

void CliApplication::error(const QString& message) {
    m_environment.writeErr(
        (kProgramName + QStringLiteral(": ") + message + QLatin1Char('\n')).toLocal8Bit());
}

void CliApplication::printLine(const QString& text) {
    m_environment.writeErr((text + QLatin1Char('\n')).toLocal8Bit());
}

int CliApplication::runCommand(const CliOptions& options) {
    QString problem;
    const std::optional<ControlSetup> setup =
        ResolveControlSetup(options, m_environment.userFilesPath(), &problem);
    if (!setup)
        return usageError(problem, options.command);

    const QString settingsFile = setup->settingsFile;
    ControlEngine engine(m_environment.makeDevice(), [settingsFile](int portNumber) {
        return DevicePathForPort(portNumber, ConfiguredPorts(settingsFile));
    });

    // What the command needs from files, before the port is touched. The program to punch goes
    // straight into the program memory, line by line, without a copy of the file in between.
    ProgramText program;
    if (options.command == CliCommand::Punch || options.command == CliCommand::Soak) {
        const QString path =
            options.command == CliCommand::Punch ? options.programFile : options.checkFile;
        if (!QFileInfo(path).isFile())
            return usageError(QStringLiteral("%1: no such file").arg(path), options.command);
        const bool read = options.command == CliCommand::Punch
                              ? engine.programMemory().loadLines([&](const auto& addLine) {
                                    return ReadProgramFileLines(path, addLine, nullptr, &problem);
                                })
                              : ReadProgramFile(path, &program, &problem);
        if (!read)
            return usageError(QStringLiteral("%1: %2").arg(path, problem), options.command);
    }
    if (!options.outputFile.isEmpty()) {
        const QFileInfo folder(QFileInfo(options.outputFile).absolutePath());
        if (!folder.isDir())
            return usageError(QStringLiteral("-o: no folder %1").arg(folder.filePath()),
                              options.command);
    }
    // The trace is written as the events happen, from the port's opening on.
    QFile traceFile(options.traceFile);
    if (!options.traceFile.isEmpty() && !traceFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return usageError(QStringLiteral("--trace: cannot write %1: %2")
                              .arg(options.traceFile, traceFile.errorString()),
                          options.command);

    ControlSettings settings = setup->settings;
    if (options.command == CliCommand::Soak) {
        settings.checkLines = true;
        engine.setReferenceText(program.lines);
    }
    // READ starts the drip feed by its switch; for PUNCH the switch is flipped once the port is
    // open, as on the panel.
    ControlSettings atStart = settings;
    if (options.command == CliCommand::Punch)
        atStart.dripFeed = false;
    engine.loadSettings(atStart);
    engine.finishStartup();
    std::unique_ptr<WireLogWriter> trace;
    if (traceFile.isOpen()) {
        trace =
            std::make_unique<WireLogWriter>(traceFile, WireLogWriter::formatFor(options.traceFile));
        trace->writeHeader(
            QStringLiteral("Kavro wire log of kavro-cli %1").arg(CliCommandName(options.command)));
        WireRecorder& recorder = engine.recorder();
        connect(
            &recorder, &WireRecorder::eventRecorded, this,
            [&recorder, writer = trace.get()](qint64 seq) { writer->add(recorder.ring(), seq); });
    }
    // Finishes the trace however the command ends.
    const auto finishTrace = [&] {
        if (!trace)
            return;
        engine.recorder().settle();
        engine.recorder().disconnect(this);
        trace->finish(engine.recorder().ring());
        trace.reset();
        traceFile.close();
        if (traceFile.error() != QFileDevice::NoError)
            error(QStringLiteral("cannot write %1: %2")
                      .arg(options.traceFile, traceFile.errorString()));
    };
    if (options.command == CliCommand::Punch) {
        // As the window loads a program file: an empty file is one empty line.
        if (engine.programMemory().isEmpty())
            engine.programMemory().setLines({QString()});
        engine.setActiveLine(0);
    }

    if (setup->port.path.isEmpty())
        engine.switchPort(setup->port.number);
    else
        engine.switchPortToDevice(setup->port.path, setup->port.number);
    if (!engine.comm().Active()) {
        finishTrace();
        error(engine.portLabel());
        writeReport(options, engine, nullptr, QStringLiteral("port not opened"), CliExitCode::Port,
                    engine.portLabel());
        return CliExitCode::Port;
    }
    if (settings.dripFeed != atStart.dripFeed)
        engine.setSettings(settings);
    if (m_interrupted) {
        finishTrace();
        writeReport(options, engine, nullptr, QStringLiteral("interrupted"),
                    CliExitCode::NotAsAsked, QString());
        return CliExitCode::NotAsAsked;
    }

    CommandRunner runner(engine, options.command);
    runner.setTimeoutMs(options.timeoutMs);
    runner.setCycleLimit(options.cycles);
    runner.setDurationMs(options.durationMs);
    m_runner = &runner;
    connect(&runner, &CommandRunner::started, this, &CliApplication::commandStarted);
    ProgressLine progress(m_environment.writeErr, m_environment.errIsTerminal && !options.quiet);
    progress.start([this, &options, &engine] { return progressText(options, engine); });
    const RunOutcome outcome = runner.run();
    progress.finish();
    m_runner = nullptr;
    finishTrace();

    int exitCode = outcome.exitCode;
    if (outcome.portLost)
        error(outcome.lostMessage);
    else if (exitCode == CliExitCode::TimedOut)
        error(timeoutMessage(options));
    QString message = outcome.portLost ? outcome.lostMessage : QString();
    if (options.command == CliCommand::Read && !writeProgram(options, engine, outcome)) {
        // The program is lost unless the user sees why: never a success.
        if (exitCode == CliExitCode::Done)
            exitCode = CliExitCode::NotAsAsked;
        message = QStringLiteral("the program could not be written");
    }
    writeReport(options, engine, &outcome, outcome.end, exitCode, message);
    if (!options.quiet)
        printLine(summaryText(options, engine, outcome));
    return exitCode;
}

QString CliApplication::timeoutMessage(const CliOptions& options) const {
    const QString seconds = QLocale::c().toString(static_cast<double>(*options.timeoutMs) / 1000.0);
    if (options.command == CliCommand::Punch)
        return QStringLiteral("timed out: the punch did not end within %1 s").arg(seconds);
    return QStringLiteral("timed out: no byte for %1 s").arg(seconds);
}

QByteArray CliApplication::programBytes(const ProgramMemory& memory, qint64 linesReceived,
                                        const QString& unfinishedLine, CliLineEnd lineEnd) {
    const QByteArray end =
        lineEnd == CliLineEnd::CrLf ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
    QByteArray bytes;
    if (linesReceived > 0) {
        qsizetype size = 0;
        for (int i = 0; i < memory.lineCount(); ++i)
            size += memory.line(i).size() + end.size();
        bytes.reserve(size + unfinishedLine.size());
        for (int i = 0; i < memory.lineCount(); ++i) {
            bytes += TextToTapeBytes(memory.line(i));
            bytes += end;
        }
    }
    bytes += TextToTapeBytes(unfinishedLine);
    return bytes;
}

bool CliApplication::writeProgram(const CliOptions& options, const ControlEngine& engine,
                                  const RunOutcome& outcome) {
    const QByteArray bytes = programBytes(engine.programMemory(), outcome.counters.linesReceived,
                                          engine.state().LineBuffer, options.lineEnd);
    if (options.outputFile.isEmpty()) {
        m_environment.writeOut(bytes);
        return true;
    }
    QString reason;
    if (WriteFileAtomically(options.outputFile, bytes, &reason))
        return true;
    error(QStringLiteral("cannot write %1: %2").arg(options.outputFile, reason));
    return false;
}

void CliApplication::writeReport(const CliOptions& options, ControlEngine& engine,
                                 const RunOutcome* outcome, const QString& end, int exitCode,
                                 const QString& message) {
    if (options.reportFile.isEmpty())
        return;
    TransferReport report(kProgramName, LoadAppIdentity().ProgramVersion,
                          CliCommandName(options.command));
    report.setSettings(engine.settings());
    report.setPort(engine.port().portName(), engine.comm().resolvedPath());
    if (outcome) {
        const qint64 moved = options.command == CliCommand::Punch ? outcome->counters.bytesSent
                                                                  : outcome->counters.bytesReceived;
        report.setTransfer(outcome->counters, outcome->durationMs, moved, outcome->transferMs);
        if (options.command == CliCommand::Soak) {
            report.setCycles(outcome->cycles);
        } else {
            WireRecorder& recorder = engine.recorder();
            recorder.settle();
            report.setSection(QStringLiteral("wire"),
                              TransferReport::wireJson(recorder.stats(),
                                                       recorder.measurements().pauseGapUs(),
                                                       recorder.now()));
        }
    } else {
        report.setTransfer(TransferCounters{}, 0, 0, 0);
    }
    if (options.command == CliCommand::Read)
        report.setSection(QStringLiteral("output"),
                          options.outputFile.isEmpty() ? QStringLiteral("-") : options.outputFile);
    report.setEnd(end, exitCode);
    if (!message.isEmpty())
        report.setMessage(message);
    QString reason;
    if (!report.write(options.reportFile, &reason))
        error(QStringLiteral("cannot write %1: %2").arg(options.reportFile, reason));
}

QString CliApplication::progressText(const CliOptions& options, ControlEngine& engine) const {
    const TransferCounters& c = engine.counters();
    const QString port = engine.port().portName();
    const qint64 elapsed = m_runner ? m_runner->runElapsedMs() : 0;
    switch (options.command) {
    case CliCommand::Punch:
        return QStringLiteral("punch %1: %2 of %3, %4 bytes, %5, %6")
            .arg(port, Grouped(c.linesSent),
                 Plural(engine.programMemory().lineCount(), "line", "lines"), Grouped(c.bytesSent),
                 RateText(c.bytesSent, engine.transferElapsedMs()), ElapsedText(elapsed));
    case CliCommand::Soak:
        return QStringLiteral("soak %1: cycle %2, %3, %4, %5 bytes, %6")
            .arg(port, QString::number(m_runner ? m_runner->cyclesCompleted() + 1 : 1),
                 Plural(m_runner ? m_runner->mismatchCount() : 0, "mismatch", "mismatches"),
                 Plural(c.linesReceived, "line", "lines"), Grouped(c.bytesReceived),
                 ElapsedText(elapsed));
    default:
        return QStringLiteral("read %1: %2, %3 bytes, %4, %5")
            .arg(port, Plural(c.linesReceived, "line", "lines"), Grouped(c.bytesReceived),
                 RateText(c.bytesReceived, engine.transferElapsedMs()), ElapsedText(elapsed));
    }
}

QString CliApplication::summaryText(const CliOptions& options, ControlEngine& engine,
                                    const RunOutcome& o) const {
    const QString port = engine.port().portName();
    const TransferCounters& c = o.counters;
    const WireStats& wire = engine.recorder().stats();
    // What the wire showed of the host's flow control, after the end.
    QString flow;
    if (options.command == CliCommand::Punch) {
        if (wire.hostHolds > 0)
            flow = QStringLiteral("; held by the host %1")
                       .arg(Plural(wire.hostHolds, "time", "times"));
    } else if (options.command == CliCommand::Read) {
        flow = QStringLiteral("; max overrun %1").arg(wire.maxOverrun);
        if (wire.overrunsOverLimit > 0)
            flow += QStringLiteral(" (%1 over the limit of %2)")
                        .arg(wire.overrunsOverLimit)
                        .arg(wire.setup.overrunLimit);
    }
    switch (options.command) {
    case CliCommand::Punch:
        return QStringLiteral("punch %1: %2, %3 bytes sent in %4 (%5)%6; %7")
            .arg(port, Plural(c.linesSent, "line", "lines"), Grouped(c.bytesSent),
                 SecondsText(o.durationMs), RateText(c.bytesSent, o.transferMs), flow, o.end);
    case CliCommand::Soak: {
        int complete = 0;
        int mismatches = 0;
        for (const SoakCycle& cycle : o.cycles) {
            complete += cycle.complete ? 1 : 0;
            mismatches += static_cast<int>(cycle.mismatches.size());
        }
        return QStringLiteral("soak %1: %2, %3, %4 received in %5; %6")
            .arg(port, Plural(complete, "cycle", "cycles"),
                 Plural(mismatches, "mismatch", "mismatches"),
                 Plural(c.linesReceived, "line", "lines"), SecondsText(o.durationMs), o.end);
    }
    default:
        return QStringLiteral("read %1: %2, %3 bytes received in %4 (%5)%6; %7%8")
            .arg(port, Plural(c.linesReceived, "line", "lines"), Grouped(c.bytesReceived),
                 SecondsText(o.durationMs), RateText(c.bytesReceived, o.transferMs), flow, o.end,
                 options.outputFile.isEmpty()
                     ? QString()
                     : QStringLiteral("; written to ") + options.outputFile);
    }
}
