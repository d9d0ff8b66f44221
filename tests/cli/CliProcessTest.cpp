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
#include <QJsonDocument>
#include <QProcess>
#include <csignal>
#include <fcntl.h>
#include <memory>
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
    std::unique_ptr<QProcess> startReader(const QString& name) {
        auto process = std::make_unique<QProcess>();
        process->start(kCliPath,
                       {QStringLiteral("read"), QStringLiteral("--ini"),
                        SettingsFilePath(userFiles()), QStringLiteral("--port"),
                        QStringLiteral("7"), QStringLiteral("-o"), file(name),
                        QStringLiteral("--report"), file(name + QStringLiteral(".json"))});
        return process;
    }

    // The first reader has pressed READ (its DC1 reached the host) and got part of a program.
    std::unique_ptr<QProcess> startReaderWithPartOfAProgram(HostThread& hostThread,
                                                            const QStringList& part) {
        DncSendOptions options;
        options.waitForDc1 = true;
        options.timeoutMs = kLimitMs;
        hostThread.send(hostLines(part, TapeAscii), options); // no end character
        std::unique_ptr<QProcess> reader = startReader(QStringLiteral("first.nc"));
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
    std::unique_ptr<QProcess> reader =
        startReaderWithPartOfAProgram(hostThread, program.mid(0, 10));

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
