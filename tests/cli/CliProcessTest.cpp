// The real kavro-cli program, run as child processes: several instances at once, a second
// instance on a port that is in use, and SIGINT / SIGTERM.

#include "cli/CliFixture.h"

#include "config/Settings.h"
#include "runner/ExitCode.h"
#include "tape/ControlChars.h"
#include "tape/TapeCodes.h"
#include "text/IniFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kCliPath = QStringLiteral(KAVRO_CLI_PATH);

// Waits (generously) until the host's send has returned.
bool WaitForOutcome(const HostThread& host, int limitMs) {
    QElapsedTimer waited;
    waited.start();
    while (host.outcomes().empty()) {
        if (waited.elapsed() > limitMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

class CliProcess : public CliFixture {
protected:
    // The programs started find their user files folder in the test's folder, not in the home of
    // whoever runs the tests.
    void SetUp() override {
        CliFixture::SetUp();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(file(QStringLiteral("config"))));
    }

    // Starts kavro-cli reading from COM7 into file(name), with the fixture's settings.
    std::unique_ptr<QProcess> startReader(const QString& name, const QStringList& more = {}) {
        auto process = std::make_unique<QProcess>();
        process->start(kCliPath,
                       QStringList{QStringLiteral("read"), QStringLiteral("--ini"),
                                   SettingsFilePath(userFiles()), QStringLiteral("--port"),
                                   QStringLiteral("7"), QStringLiteral("-o"), file(name),
                                   QStringLiteral("--report"),
                                   file(name + QStringLiteral(".json"))} +
                           more);
        return process;
    }

    // The first reader has pressed READ (its DC1 reached the host) and got part of a program.
    std::unique_ptr<QProcess> startReaderWithPartOfAProgram(HostThread& hostThread,
                                                            const QStringList& part,
                                                            const QStringList& more = {}) {
        DncSendOptions options;
        options.waitForDc1 = true;
        options.timeoutMs = kLimitMs;
        hostThread.send(hostLines(part, TapeAscii), options); // no end character
        std::unique_ptr<QProcess> reader = startReader(QStringLiteral("first.nc"), more);
        EXPECT_TRUE(WaitForOutcome(hostThread, kLimitMs));
        EXPECT_EQ(hostThread.outcomes(), std::vector<DncOutcome>{DncOutcome::Sent});
        return reader;
    }
};

TEST_F(CliProcess, EightInstancesOnEightPortsEachGetTheirOwnProgramExactly) {
    constexpr int kInstances = 8;
    std::vector<std::unique_ptr<DncPort>> hosts;
    std::vector<std::unique_ptr<HostThread>> hostThreads;
    std::vector<QStringList> programs;
    IniFile ini(file(QStringLiteral("eight.ini")));
    for (int i = 0; i < kInstances; ++i) {
        hosts.push_back(std::make_unique<DncPort>());
        std::string error;
        ASSERT_TRUE(hosts.back()->openPty(error)) << error;
        ASSERT_TRUE(ini.WriteString(QStringLiteral("Ports"), QStringLiteral("COM%1").arg(11 + i),
                                    QString::fromStdString(hosts.back()->slavePath())));
        programs.push_back(programLines(1500 + 100 * i, QStringLiteral("INSTANCE %1").arg(i)));
    }
    for (const auto& [key, value] : {std::pair{"BaudRate", "115200"},
                                     {"DataBits", "8"},
                                     {"Parity", "None"},
                                     {"StopBits", "1"},
                                     {"Handshake", "Xon/Xoff"},
                                     {"EndChar", "#20"},
                                     {"FormatType", "0"}})
        ASSERT_TRUE(ini.WriteString(QLatin1String(kSettingsSection), QLatin1String(key),
                                    QLatin1String(value)));

    DncSendOptions options;
    options.waitForDc1 = true;
    options.endChar = ControlChar::DC4;
    options.timeoutMs = kLimitMs;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < kInstances; ++i) {
        hostThreads.push_back(std::make_unique<HostThread>(*hosts[size_t(i)]));
        hostThreads.back()->send(hostLines(programs[size_t(i)], TapeAscii), options);
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start(
            kCliPath, {QStringLiteral("read"), QStringLiteral("--ini"), ini.path(),
                       QStringLiteral("--port"), QString::number(11 + i), QStringLiteral("-o"),
                       file(QStringLiteral("in%1.nc").arg(i)), QStringLiteral("--quiet")});
    }
    for (int i = 0; i < kInstances; ++i) {
        QProcess& process = *processes[size_t(i)];
        ASSERT_TRUE(process.waitForFinished(kLimitMs)) << "instance " << i;
        hostThreads[size_t(i)]->join();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "instance " << i;
        EXPECT_EQ(process.exitCode(), ExitCode::Done)
            << "instance " << i << ": " << process.readAllStandardError().constData();
        EXPECT_TRUE(process.readAllStandardError().isEmpty()) << "instance " << i;
        EXPECT_TRUE(readBytes(file(QStringLiteral("in%1.nc").arg(i))) ==
                    crlfText(programs[size_t(i)]))
            << "instance " << i;
    }
}

// Every instance holds its port: a second one fails, naming the process that holds it (not a
// permission problem), and writes nothing.
TEST_F(CliProcess, SecondInstanceNamesTheProcessThatHoldsThePort) {
    HostThread hostThread(host);
    std::unique_ptr<QProcess> first = startReaderWithPartOfAProgram(hostThread, programLines(3));

    std::unique_ptr<QProcess> second = startReader(QStringLiteral("second.nc"));
    ASSERT_TRUE(second->waitForFinished(kLimitMs));
    EXPECT_EQ(second->exitCode(), ExitCode::Port);
    EXPECT_EQ(second->readAllStandardError(),
              QStringLiteral("kavro-cli: COM7 (%1) is in use by process %2\n")
                  .arg(slavePath())
                  .arg(first->processId())
                  .toLocal8Bit());
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("second.nc"))));

    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    EXPECT_TRUE(first->waitForFinished(kLimitMs));
}

// File names whose bytes are no UTF-8 (Latin-1 names on a UTF-8 system) are written under exactly
// those bytes: -o and --report, as the shell hands them over.
TEST_F(CliProcess, OutputNamesThatAreNoUtf8AreWrittenUnderTheirOwnBytes) {
    const QStringList program = programLines(20);
    HostThread hostThread(host);
    DncSendOptions options;
    options.waitForDc1 = true;
    options.endChar = ControlChar::DC4;
    options.timeoutMs = kLimitMs;
    hostThread.send(hostLines(program, TapeAscii), options);

    // printf makes the names' bytes: QProcess would pass text as UTF-8.
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"),
                   QStringLiteral("exec \"$0\" read --ini \"$1\" --port 7 --quiet "
                                  "-o \"$(printf 'r\\351sum\\351.nc')\" "
                                  "--report \"$(printf '\\377.json')\""),
                   kCliPath, SettingsFilePath(userFiles())});
    ASSERT_TRUE(process.waitForFinished(kLimitMs));
    hostThread.join();
    EXPECT_EQ(process.exitCode(), ExitCode::Done) << process.readAllStandardError().constData();

    const QByteArray base = QFile::encodeName(dir.path()) + '/';
    const auto bytesOf = [&base](const QByteArray& name) {
        QFile file;
        const int fd = ::open((base + name).constData(), O_RDONLY | O_CLOEXEC);
        return fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)
                   ? file.readAll()
                   : QByteArray("<missing>");
    };
    EXPECT_EQ(bytesOf("r\xe9sum\xe9.nc"), crlfText(program));
    const QJsonDocument report = QJsonDocument::fromJson(bytesOf("\xff.json"));
    EXPECT_EQ(report.object().value(QStringLiteral("exitCode")).toInt(), ExitCode::Done);
    // Nothing under the names Qt would have made of them (U+FFFD for each byte).
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("r\uFFFDsum\uFFFD.nc"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("\uFFFD.json"))));
}

class CliSignal : public CliProcess, public ::testing::WithParamInterface<int> {};

TEST_P(CliSignal, ActsAsResetAndKeepsWhatArrived) {
    const QStringList program = programLines(30);
    HostThread hostThread(host);
    std::unique_ptr<QProcess> reader = startReaderWithPartOfAProgram(
        hostThread, program.mid(0, 10), {QStringLiteral("--keep-partial")});

    ::kill(static_cast<pid_t>(reader->processId()), GetParam());
    ASSERT_TRUE(reader->waitForFinished(kLimitMs));
    EXPECT_EQ(reader->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(reader->exitCode(), ExitCode::NotAsAsked);

    // RESET told the host to stop: DC4 DC3 after READ's DC1.
    unsigned char buffer[64];
    QByteArray wire = hostThread.fromControl();
    ssize_t n = 0;
    while ((n = host.readSome(buffer, sizeof buffer, 200)) > 0)
        wire.append(reinterpret_cast<const char*>(buffer), n);
    EXPECT_EQ(wire, QByteArray("\x11\x14\x13")) << wire.toHex(' ').constData();
    const QByteArray written = readBytes(file(QStringLiteral("first.nc")));
    EXPECT_TRUE(crlfText(program).startsWith(written)) << written.constData();
    const QJsonObject report = readJson(file(QStringLiteral("first.nc.json")));
    EXPECT_EQ(report.value(QStringLiteral("end")).toString(), QStringLiteral("interrupted"));
    EXPECT_EQ(report.value(QStringLiteral("exitCode")).toInt(), ExitCode::NotAsAsked);
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT ? "Sigint" : "Sigterm");
                         });

// ---- -o destinations ----

// What a destination is made of before the run, and what it must hold after it.
enum class Holds {
    Program,          // a regular file with exactly the program
    ProgramFromFifo,  // the FIFO is still a FIFO, and its reader got the program
    CharacterDevice,  // still the character device it was
    UntouchedFolder,  // a folder, as empty as it was
    NoFileInReadOnly, // nothing was made in the read-only folder
};

struct DestinationCase {
    const char* name;
    // Makes the destination in the test's folder and returns what -o is given.
    QString (*make)(const QString& dir);
    int exitCode;
    bool portOpened;
    Holds holds;
    bool needsNonRoot = false; // root may write anywhere: a read-only folder stops it not
};

void PrintTo(const DestinationCase& c, std::ostream* os) {
    *os << c.name;
}

class CliDestination : public CliProcess, public ::testing::WithParamInterface<DestinationCase> {};

TEST_P(CliDestination, TakesOrRefusesBeforeThePortOpens) {
    const DestinationCase& c = GetParam();
    if (c.needsNonRoot && ::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";
    const QString destination = c.make(dir.path());
    const QStringList program = programLines(25);

    // A FIFO's reader, as `cat fifo > file` would be.
    QByteArray fromFifo;
    std::thread fifoReader;
    if (c.holds == Holds::ProgramFromFifo) {
        fifoReader = std::thread([&fromFifo, path = QFile::encodeName(destination)] {
            QFile fifo;
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0 && fifo.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
                fromFifo = fifo.readAll();
        });
    }
    HostThread hostThread(host);
    if (c.portOpened) {
        DncSendOptions options;
        options.waitForDc1 = true;
        options.endChar = ControlChar::DC4;
        options.timeoutMs = kLimitMs;
        hostThread.send(hostLines(program, TapeAscii), options);
    }

    QProcess process;
    process.start(kCliPath,
                  {QStringLiteral("read"), QStringLiteral("--ini"), SettingsFilePath(userFiles()),
                   QStringLiteral("--port"), QStringLiteral("7"), QStringLiteral("--quiet"),
                   QStringLiteral("-o"), destination});
    ASSERT_TRUE(process.waitForFinished(kLimitMs));
    const QByteArray errText = process.readAllStandardError();
    EXPECT_EQ(process.exitCode(), c.exitCode) << errText.constData();
    hostThread.join();
    if (fifoReader.joinable())
        fifoReader.join();

    if (c.portOpened) {
        EXPECT_EQ(hostThread.outcomes(), std::vector<DncOutcome>{DncOutcome::Sent});
    } else {
        // No READ reached the host: the port was never opened.
        unsigned char buffer[16];
        EXPECT_LE(host.readSome(buffer, sizeof buffer, 200), 0);
        EXPECT_TRUE(errText.startsWith("kavro-cli: -o: ")) << errText.constData();
    }

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(destination).constData(), &info), 0);
    switch (c.holds) {
    case Holds::Program:
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(readBytes(destination), crlfText(program));
        break;
    case Holds::ProgramFromFifo:
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "written in place, never replaced";
        EXPECT_EQ(fromFifo, crlfText(program));
        break;
    case Holds::CharacterDevice:
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << "written in place, never replaced";
        break;
    case Holds::UntouchedFolder:
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_TRUE(
            QDir(destination)
                .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        break;
    case Holds::NoFileInReadOnly:
        EXPECT_TRUE(QDir(QFileInfo(destination).path())
                        .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, CliDestination,
    ::testing::Values(
        DestinationCase{"RegularFile",
                        [](const QString& dir) {
                            const QString path = dir + QStringLiteral("/old.nc");
                            QFile f(path);
                            if (f.open(QIODevice::WriteOnly))
                                f.write("an older program\r\n");
                            return path;
                        },
                        ExitCode::Done, true, Holds::Program},
        DestinationCase{"NewName",
                        [](const QString& dir) { return dir + QStringLiteral("/new.nc"); },
                        ExitCode::Done, true, Holds::Program},
        DestinationCase{"Fifo",
                        [](const QString& dir) {
                            const QString path = dir + QStringLiteral("/fifo");
                            ::mkfifo(QFile::encodeName(path).constData(), 0600);
                            return path;
                        },
                        ExitCode::Done, true, Holds::ProgramFromFifo},
        DestinationCase{"DevNull", [](const QString&) { return QStringLiteral("/dev/null"); },
                        ExitCode::Done, true, Holds::CharacterDevice},
        DestinationCase{"Folder",
                        [](const QString& dir) {
                            const QString path = dir + QStringLiteral("/folder");
                            QDir().mkdir(path);
                            return path;
                        },
                        ExitCode::Usage, false, Holds::UntouchedFolder},
        DestinationCase{"ReadOnlyFolder",
                        [](const QString& dir) {
                            const QString folder = dir + QStringLiteral("/locked");
                            QDir().mkdir(folder);
                            ::chmod(QFile::encodeName(folder).constData(), 0500);
                            return folder + QStringLiteral("/x.nc");
                        },
                        ExitCode::Usage, false, Holds::NoFileInReadOnly, true}),
    [](const auto& info) { return std::string(info.param.name); });

// -o - and /dev/fd/N are streams: written as they come, in place.
TEST_F(CliProcess, StandardOutputAndADescriptorAreWrittenInPlace) {
    for (const QString& destination : {QStringLiteral("-"), QStringLiteral("/dev/fd/3")}) {
        SCOPED_TRACE(destination.toStdString());
        const QStringList program = programLines(12, destination);
        HostThread hostThread(host);
        DncSendOptions options;
        options.waitForDc1 = true;
        options.endChar = ControlChar::DC4;
        options.timeoutMs = kLimitMs;
        hostThread.send(hostLines(program, TapeAscii), options);
        const QString kept = file(QStringLiteral("fd3.nc"));
        writeBytes(kept, QByteArray());
        QProcess process;
        process.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("exec \"$0\" read --ini \"$1\" --port 7 --quiet -o \"$2\" "
                                      "3>>\"$3\""),
                       kCliPath, SettingsFilePath(userFiles()), destination, kept});
        ASSERT_TRUE(process.waitForFinished(kLimitMs));
        hostThread.join();
        EXPECT_EQ(process.exitCode(), ExitCode::Done) << process.readAllStandardError().constData();
        const QByteArray got =
            destination == QLatin1String("-") ? process.readAllStandardOutput() : readBytes(kept);
        EXPECT_EQ(got, crlfText(program));
    }
}

// A destination that fails after the transfer (here a full device) loses nothing: the program
// goes to a file in $XDG_STATE_HOME/kavro, which the message and the report name.
TEST_F(CliProcess, ProgramThatCannotBeWrittenGoesToAFallbackFile) {
    const QStringList program = programLines(30);
    HostThread hostThread(host);
    DncSendOptions options;
    options.waitForDc1 = true;
    options.endChar = ControlChar::DC4;
    options.timeoutMs = kLimitMs;
    hostThread.send(hostLines(program, TapeAscii), options);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_STATE_HOME"), file(QStringLiteral("state")));
    process.setProcessEnvironment(environment);
    process.start(kCliPath, {QStringLiteral("read"), QStringLiteral("--ini"),
                             SettingsFilePath(userFiles()), QStringLiteral("--port"),
                             QStringLiteral("7"), QStringLiteral("-o"), QStringLiteral("/dev/full"),
                             QStringLiteral("--report"), file(QStringLiteral("full.json"))});
    ASSERT_TRUE(process.waitForFinished(kLimitMs));
    hostThread.join();
    const QString errText = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), ExitCode::NotAsAsked) << "never a success";

    const QStringList saved = QDir(file(QStringLiteral("state/kavro"))).entryList(QDir::Files);
    ASSERT_EQ(saved.size(), 1) << errText.toStdString();
    const QString fallback = file(QStringLiteral("state/kavro/")) + saved.first();
    EXPECT_EQ(readBytes(fallback), crlfText(program));
    EXPECT_TRUE(errText.contains(QStringLiteral("cannot write /dev/full: No space left on device")))
        << errText.toStdString();
    EXPECT_TRUE(
        errText.contains(QStringLiteral("the program was written to %1 instead").arg(fallback)))
        << errText.toStdString();
    EXPECT_FALSE(errText.contains(QStringLiteral("written to /dev/full")));
    const QJsonObject report = readJson(file(QStringLiteral("full.json")));
    EXPECT_EQ(report.value(QStringLiteral("fallbackFile")).toString(), fallback);
    EXPECT_FALSE(report.value(QStringLiteral("outputWritten")).toBool());
    EXPECT_EQ(report.value(QStringLiteral("exitCode")).toInt(), ExitCode::NotAsAsked);
}
