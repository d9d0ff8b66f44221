// Program transfer over a real pty pair, end to end: the whole program (KavroSession, the main
// window shown offscreen) on the slave side, mapped to COM7 through [Ports] in a temporary user
// files folder, ASCII, Xon/Xoff, end character "#20"; the DNC host tool's core on the master side
// in a thread. Every run checks that no byte was lost.
//
//   bench_transfer --receive N   READ; the host sends N lines, then DC4
//   bench_transfer --punch N     PUNCH of N lines; the host reads until DC4
//   bench_transfer --raw MB      a plain writer and reader on a pty pair
//   bench_transfer --cpu S       READ while the host paces 115200 baud for S seconds
//   bench_transfer --cli-receive N, --cli-punch N
//                                the same READ and PUNCH through kavro-cli: the program as a
//                                child process on the pty's slave, the host in this process
//   bench_transfer --cli-paced K S
//                                K kavro-cli instances on K pty pairs, each host pacing 115200
//                                baud for S seconds: their CPU time together
//   bench_transfer --table       all of them, every run in a fresh process, as a table
//   bench_transfer --cli-table   only the window and kavro-cli side by side at 1 000 000 lines
//   bench_transfer --recording-table
//                                READ of 1 000 000 lines with the wire recorder on and off:
//                                the rate each way and the recorder's memory against its limit
//   (--no-recording turns the wire recorder off for --receive and --punch)
//   (--timeout MS bounds each transfer; 10 minutes by default)
//
// A single run prints one line "RESULT key=value ... note=TEXT"; --table collects them.

#include "common/ProcStatus.h"

#include "DncHost.h"
#include "DncPort.h"

#include "config/Settings.h"
#include "device/naming/LinuxPortListProvider.h"
#include "device/naming/PortNames.h"
#include "device/port/CommPort.h"
#include "engine/ControlEngine.h"
#include "engine/PortControl.h"
#include "tape/ControlChars.h"
#include "tape/ProgramMemory.h"
#include "text/IniFile.h"
#include "window/KavroSession.h"
#include "window/MainWindow.h"
#include "wire/WireRecorder.h"

#include <QApplication>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPortNumber = 7;
constexpr int kLineBytes = 36;        // 34 characters, CR, LF
constexpr int kBatchLines = 10000;    // the host prepares the program this many lines at a time
constexpr int kHostChunkBytes = 4096; // most bytes the host writes at once
int g_runTimeoutMs = 600000;          // --timeout MS
bool g_recording = true;              // --no-recording: the wire recorder off
constexpr int kSettleMs = 200;
constexpr int kWakeMs = 50;
constexpr qint64 kMemoryAllowanceBytes = 80LL * 1024 * 1024;
constexpr double kBaudLineRateBytesPerS = 11520; // 115200 baud, 10 bits a byte
constexpr int kPaceIntervalMs = 100;
constexpr int kPaceBytes = 1152; // 32 lines every 100 ms: 11 520 bytes/s
constexpr int kIdleCpuMs = 2000;
constexpr int kRawChunkBytes = 65536;
constexpr int kCliLines = 1000000;
constexpr int kCliPacedInstances = 16;
constexpr int kCliPacedSeconds = 10;
constexpr double kCliMemoryAllowanceMB = 30;
const char kCliPath[] = KAVRO_CLI_PATH;

// Line i of the test program, without its line end; always 34 characters.
QByteArray ProgramLine(int i) {
    char text[48];
    const int length = std::snprintf(text, sizeof text, "N%06d G01 X%02d.%03d Y-%02d.%03d F1200",
                                     i % 1000000, i % 100, i % 1000, (i / 7) % 100, i % 997);
    return QByteArray(text, length);
}

// Lines [first, last) with CR LF, cut into pieces of at most kHostChunkBytes.
std::vector<QByteArray> ProgramPieces(int first, int last) {
    std::vector<QByteArray> pieces;
    QByteArray piece;
    piece.reserve(kHostChunkBytes);
    for (int i = first; i < last; ++i) {
        if (piece.size() + kLineBytes > kHostChunkBytes) {
            pieces.push_back(piece);
            piece.clear();
        }
        piece += ProgramLine(i);
        piece += "\r\n";
    }
    if (!piece.isEmpty())
        pieces.push_back(piece);
    return pieces;
}

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop until done() holds or the time is up; false on the time-out.
template <class Done> bool RunEventsUntil(Done done, int timeoutMs) {
    QTimer wake;
    wake.start(kWakeMs);
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= until)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop for ms, sleeping while nothing happens.
void RunEventsFor(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    RunEventsUntil([until] { return Clock::now() >= until; }, ms + kWakeMs);
}

void DrainHost(DncPort& host) {
    unsigned char buffer[4096];
    while (host.readSome(buffer, sizeof buffer, 0) > 0) {
    }
}

// The program started as a user starts it, with a pty slave as COM7.
class Rig {
public:
    bool start(std::string& error);
    KavroSession& session() { return *m_session; }
    MainWindow& form() { return m_session->mainWindow(); }
    DncPort& host() { return m_host; }

private:
    bool writeSettings(const QString& userFiles);
    bool checkPanel(std::string& error);

    QTemporaryDir m_dir;
    DncPort m_host;
    std::unique_ptr<KavroSession> m_session;
};

// The benchmark's settings file: COM7 is the pty's slave; 115200 8N1, Xon/Xoff, ASCII, #20.
bool WriteBenchSettings(const QString& iniPath, const std::string& slavePath) {
    IniFile ini(iniPath);
    bool ok = ini.WriteString(QStringLiteral("Ports"), QStringLiteral("COM%1").arg(kPortNumber),
                              QString::fromStdString(slavePath));
    const std::pair<const char*, QString> settings[] = {
        {"CommPort", QString::number(kPortNumber)}, {"BaudRate", QStringLiteral("115200")},
        {"Handshake", QStringLiteral("Xon/Xoff")},  {"DataBits", QStringLiteral("8")},
        {"Parity", QStringLiteral("None")},         {"StopBits", QStringLiteral("1")},
        {"EndChar", QStringLiteral("#20")},         {"FormatType", QStringLiteral("0")},
    };
    for (const auto& [key, value] : settings)
        ok = ok && ini.WriteString(QLatin1String(kSettingsSection), QLatin1String(key), value);
    return ok;
}

bool Rig::writeSettings(const QString& userFiles) {
    return WriteBenchSettings(SettingsFilePath(userFiles), m_host.slavePath());
}

bool Rig::checkPanel(std::string& error) {
    const ControlSettings& shown = m_session->engine().settings();
    if (shown.baudRate != 115200 || shown.handshake != Handshake::XonXoff || shown.dataBits != 8 ||
        shown.parity != Parity::None || shown.stopBits != 1 ||
        shown.endCharacter != EndCharacter::Dc4 || shown.formatType != 0) {
        error = "the settings file did not select the benchmark's settings";
        return false;
    }
    if (!m_session->comm().Active() || m_session->comm().PortNum() != kPortNumber) {
        error = "COM7 is not open: " + m_session->engine().portLabel().toStdString();
        return false;
    }
    return true;
}

bool Rig::start(std::string& error) {
    if (!m_dir.isValid()) {
        error = "no temporary folder";
        return false;
    }
    if (!m_host.openPty(error))
        return false;
    const QString userFiles = m_dir.path() + QLatin1Char('/');
    if (!writeSettings(userFiles)) {
        error = "cannot write the settings file";
        return false;
    }
    StartupEnvironment environment;
    environment.findUserFilesPath = [userFiles] { return userFiles; };
    environment.makePortList = [](const QString& settingsFile) {
        return std::make_unique<LinuxPortListProvider>(ConfiguredPorts(settingsFile),
                                                       QList<DetectedSerialDevice>{});
    };
    environment.reportError = [](const QString&) {};
    m_session = std::make_unique<KavroSession>(std::move(environment));
    m_session->engine().recorder().setEnabled(g_recording);
    m_session->show();
    RunEventsFor(kSettleMs);
    return checkPanel(error);
}

struct RunResult {
    double seconds = 0;      // first byte to the last line in memory / at the host
    double totalSeconds = 0; // PUNCH only: until PUNCH returned (with the pause before DC4)
    bool intact = false;
    std::string note;
};

const char* OutcomeName(DncOutcome outcome) {
    switch (outcome) {
    case DncOutcome::Sent:
        return "sent";
    case DncOutcome::EndCharacter:
        return "end-character";
    case DncOutcome::Idle:
        return "idle";
    case DncOutcome::Stopped:
        return "stopped";
    case DncOutcome::StoppedByControl:
        return "stopped-by-control";
    case DncOutcome::TimedOut:
        return "timed-out";
    case DncOutcome::LineLost:
        return "line-lost";
    }
    return "?";
}

// Sends lines [0, lineCount) and DC4, batch by batch; pace (if set) runs before each batch.
DncOutcome SendProgram(DncHost& host, int lineCount, int batchLines,
                       const std::function<void(int batch)>& pace = {}) {
    int batch = 0;
    for (int first = 0; first < lineCount; first += batchLines, ++batch) {
        const int last = std::min(lineCount, first + batchLines);
        if (pace)
            pace(batch);
        DncSendOptions options;
        options.waitForDc1 = first == 0;
        options.chunkBytes = kHostChunkBytes;
        options.timeoutMs = g_runTimeoutMs;
        if (last == lineCount)
            options.endChar = ControlChar::DC4;
        const DncOutcome outcome = host.send(ProgramPieces(first, last), options);
        if (outcome != DncOutcome::Sent)
            return outcome;
    }
    return DncOutcome::Sent;
}

bool MemoryHoldsProgram(const ProgramMemory& memory, int lineCount, std::string& note) {
    if (memory.lineCount() != lineCount) {
        note = "lines in memory " + std::to_string(memory.lineCount());
        return false;
    }
    for (int i = 0; i < lineCount; ++i) {
        if (memory.line(i) != QLatin1String(ProgramLine(i))) {
            note = "line " + std::to_string(i) + " differs";
            return false;
        }
    }
    return true;
}

// One READ: the host starts at READ's DC1; the time runs from then until the receive event
// that ran RESET (the DC4 "#20") has returned.
struct ReceiveTiming {
    std::atomic<Clock::rep> firstByte{0};
    Clock::time_point end{};
    bool ended = false;
    double cpuAtStart = 0;
    double cpuAtEnd = 0;
};

RunResult ReceiveOnce(Rig& rig, int lineCount, int batchLines,
                      const std::function<void(int)>& pace = {},
                      ReceiveTiming* timingOut = nullptr) {
    ReceiveTiming local;
    ReceiveTiming& timing = timingOut ? *timingOut : local;
    CommPort& comm = rig.session().comm();
    // Connected after the receiver's own handler, so it runs once a block is handled.
    const auto connection = QObject::connect(&comm, &CommPort::RxChar, &comm, [&timing, &rig](int) {
        if (!timing.ended && rig.session().engine().mode() == ControlMode::Stopped) {
            timing.end = Clock::now();
            timing.cpuAtEnd = ProcessCpuSeconds();
            timing.ended = true;
        }
    });
    DrainHost(rig.host());
    DncHost host(rig.host());
    host.setTrace([&timing](double, DncHost::Direction direction, unsigned char byte) {
        if (direction == DncHost::Direction::FromPeer && byte == ControlChar::DC1 &&
            timing.firstByte.load() == 0) {
            timing.cpuAtStart = ProcessCpuSeconds();
            timing.firstByte.store(Clock::now().time_since_epoch().count());
        }
    });
    std::atomic<bool> hostDone{false};
    DncOutcome outcome = DncOutcome::LineLost;

    rig.session().engine().read();
    std::thread hostThread([&] {
        pthread_setname_np(pthread_self(), "dnc-host");
        outcome = SendProgram(host, lineCount, batchLines, pace);
        hostDone.store(true);
    });
    RunEventsUntil([&] { return timing.ended || (hostDone.load() && outcome != DncOutcome::Sent); },
                   g_runTimeoutMs);
    if (!timing.ended)
        host.requestStop();
    hostThread.join();
    QObject::disconnect(connection);

    RunResult result;
    const Clock::time_point start{Clock::duration(timing.firstByte.load())};
    result.seconds = Seconds(start, timing.end);
    if (!timing.ended) {
        result.note = std::string("no end; host ") + OutcomeName(outcome);
        result.note +=
            "; " + std::to_string(rig.session().engine().programMemory().lineCount()) +
            " lines in memory; port label: " + rig.session().engine().portLabel().toStdString();
        return result;
    }
    result.intact =
        MemoryHoldsProgram(rig.session().engine().programMemory(), lineCount, result.note);
    return result;
}

// What the host got from one PUNCH, compared byte for byte as it arrives.
struct PunchReception {
    Clock::time_point firstByte{};
    Clock::time_point lastProgramByte{};
    qint64 received = 0;
    qint64 firstMismatch = -1;
    bool endSeen = false;
    std::atomic<bool> done{false}; // the host has stopped reading
};

void ReceivePunch(DncPort& port, int lineCount, PunchReception& reception) {
    const qint64 total = qint64(lineCount) * kLineBytes;
    const auto deadline = Clock::now() + std::chrono::milliseconds(g_runTimeoutMs);
    int lineIndex = 0;
    QByteArray expected = ProgramLine(0) + "\r\n";
    qsizetype offset = 0;
    std::vector<unsigned char> buffer(kRawChunkBytes);
    while (Clock::now() < deadline) {
        const ssize_t n = port.readSome(buffer.data(), buffer.size(), kWakeMs);
        if (n < 0)
            return;
        if (n > 0 && reception.received == 0 && !reception.endSeen)
            reception.firstByte = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
            const unsigned char byte = buffer[size_t(i)];
            if (byte == ControlChar::DC4) {
                reception.endSeen = true;
                return;
            }
            if (reception.received >= total ||
                byte != static_cast<unsigned char>(expected[offset])) {
                if (reception.firstMismatch < 0)
                    reception.firstMismatch = reception.received;
            }
            ++reception.received;
            if (reception.received == total)
                reception.lastProgramByte = Clock::now();
            if (reception.received < total && ++offset == expected.size()) {
                expected = ProgramLine(++lineIndex) + "\r\n";
                offset = 0;
            }
        }
    }
}

RunResult PunchOnce(Rig& rig, int lineCount) {
    {
        QStringList lines;
        lines.reserve(lineCount);
        for (int i = 0; i < lineCount; ++i)
            lines.append(QString::fromLatin1(ProgramLine(i)));
        rig.session().engine().programMemory().setLines(lines);
    }
    DrainHost(rig.host());
    PunchReception reception;
    std::thread hostThread([&] {
        pthread_setname_np(pthread_self(), "dnc-host");
        ReceivePunch(rig.host(), lineCount, reception);
        reception.done.store(true);
    });
    bool ended = false;
    const auto connection = QObject::connect(&rig.session().engine(), &ControlEngine::transferEnded,
                                             [&ended] { ended = true; });
    const Clock::time_point start = Clock::now();
    rig.session().engine().startPunch();
    // The punch is a job of the event loop: it runs until the punch has ended.
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const Clock::time_point returned = Clock::now();
    QObject::disconnect(connection);
    // What the port still queues goes out while the host reads it.
    while (!reception.done.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    hostThread.join();

    RunResult result;
    const qint64 total = qint64(lineCount) * kLineBytes;
    result.seconds = Seconds(start, reception.lastProgramByte);
    result.totalSeconds = Seconds(start, returned);
    result.intact = reception.endSeen && reception.received == total && reception.firstMismatch < 0;
    if (!result.intact)
        result.note = "received " + std::to_string(reception.received) + " of " +
                      std::to_string(total) + ", first difference at " +
                      std::to_string(reception.firstMismatch) +
                      (reception.endSeen ? "" : ", no DC4");
    return result;
}

int RunTransfer(bool receive, int lineCount) {
    const char* mode = receive ? "receive" : "punch";
    Rig rig;
    std::string error;
    if (!rig.start(error)) {
        std::printf("RESULT mode=%s error=1 note=%s\n", mode, error.c_str());
        return 1;
    }
    const RunResult run =
        receive ? ReceiveOnce(rig, lineCount, kBatchLines) : PunchOnce(rig, lineCount);
    RunEventsFor(kSettleMs);
    const WireRecorder& recorder = rig.session().engine().recorder();
    std::printf("RESULT mode=%s lines=%d bytes=%lld seconds=%.6f total_seconds=%.6f "
                "peak_kb=%lld recording=%d ring_bytes=%lld ring_limit=%lld events=%lld "
                "dropped=%lld max_overrun=%lld intact=%d note=%s\n",
                mode, lineCount, qint64(lineCount) * kLineBytes, run.seconds, run.totalSeconds,
                StatusKb("VmHWM"), g_recording ? 1 : 0, recorder.ring().memoryBytes(),
                recorder.ring().limitBytes(), recorder.ring().count(),
                recorder.ring().droppedEvents(), recorder.stats().maxOverrun, run.intact ? 1 : 0,
                run.note.empty() ? "-" : run.note.c_str());
    return run.intact ? 0 : 1;
}

// READ while the host sends 1152 bytes (32 lines) every 100 ms, then DC4: the CPU time of the
// whole process (Kavro and the host thread) over the wall time. The idle panel is measured first.
int RunCpu(int seconds) {
    Rig rig;
    std::string error;
    if (!rig.start(error)) {
        std::printf("RESULT mode=cpu error=1 note=%s\n", error.c_str());
        return 1;
    }
    const double idleCpuStart = ProcessCpuSeconds();
    const Clock::time_point idleStart = Clock::now();
    RunEventsFor(kIdleCpuMs);
    const double idlePercent =
        100 * (ProcessCpuSeconds() - idleCpuStart) / Seconds(idleStart, Clock::now());

    const int linesPerTick = kPaceBytes / kLineBytes;
    const int ticks = seconds * 1000 / kPaceIntervalMs;
    Clock::time_point paceStart{};
    ReceiveTiming timing;
    const RunResult run = ReceiveOnce(
        rig, ticks * linesPerTick, linesPerTick,
        [&](int batch) {
            if (batch == 0)
                paceStart = Clock::now();
            std::this_thread::sleep_until(paceStart +
                                          std::chrono::milliseconds(kPaceIntervalMs * batch));
        },
        &timing);
    const double percent = 100 * (timing.cpuAtEnd - timing.cpuAtStart) / run.seconds;
    std::printf("RESULT mode=cpu lines=%d bytes=%lld seconds=%.6f cpu_percent=%.3f "
                "idle_cpu_percent=%.3f intact=%d note=%s\n",
                ticks * linesPerTick, qint64(ticks) * kPaceBytes, run.seconds, percent, idlePercent,
                run.intact ? 1 : 0, run.note.empty() ? "-" : run.note.c_str());
    return 0;
}

// A plain writer on the master and a plain reader on the slave, 64 KiB at a time.
int RunRaw(int megabytes) {
    DncPort master;
    std::string error;
    if (!master.openPty(error)) {
        std::printf("RESULT mode=raw error=1 note=%s\n", error.c_str());
        return 1;
    }
    const int slave = ::open(master.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        std::printf("RESULT mode=raw error=1 note=cannot open the slave\n");
        return 1;
    }
    const qint64 total = qint64(megabytes) * 1000000;
    QByteArray pattern;
    while (pattern.size() + kLineBytes <= kRawChunkBytes)
        pattern += ProgramLine(int(pattern.size() / kLineBytes)) + "\r\n";
    const Clock::time_point start = Clock::now();
    std::atomic<bool> readerDone{false};
    std::thread writer([&] {
        qint64 sent = 0;
        while (sent < total && !readerDone.load()) {
            const ssize_t n =
                master.writeSome(reinterpret_cast<const unsigned char*>(pattern.constData()),
                                 size_t(std::min<qint64>(pattern.size(), total - sent)), 1000);
            if (n < 0)
                return;
            sent += n;
        }
    });
    std::vector<char> buffer(kRawChunkBytes);
    qint64 received = 0;
    while (received < total) {
        pollfd p{slave, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0)
            break;
        const ssize_t n = ::read(slave, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        received += n;
    }
    const double seconds = Seconds(start, Clock::now());
    readerDone.store(true);
    writer.join();
    ::close(slave);
    std::printf("RESULT mode=raw bytes=%lld seconds=%.6f intact=%d\n", received, seconds,
                received == total ? 1 : 0);
    return received == total ? 0 : 1;
}

// ---- kavro-cli ----

// kavro-cli as a child process on the slave of a pty pair that its own settings file maps to
// COM7, with the window's settings; the host on the master side in this process.
class CliRig {
public:
    bool start(std::string& error) {
        if (!m_dir.isValid()) {
            error = "no temporary folder";
            return false;
        }
        if (!m_host.openPty(error))
            return false;
        if (!WriteBenchSettings(path(QStringLiteral("kavro.ini")), m_host.slavePath())) {
            error = "cannot write the settings file";
            return false;
        }
        return true;
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    DncPort& host() { return m_host; }
    // Starts kavro-cli with command and arguments, on COM7 with the rig's settings file.
    void startCli(QProcess& process, const QStringList& arguments) {
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QString::fromLatin1(kCliPath),
                      arguments +
                          QStringList{QStringLiteral("--ini"), path(QStringLiteral("kavro.ini")),
                                      QStringLiteral("--port"), QString::number(kPortNumber),
                                      QStringLiteral("--quiet")});
    }

private:
    QTemporaryDir m_dir;
    DncPort m_host;
};

// Peak resident memory (kB) of the children this process has waited for: here the one
// kavro-cli a run starts.
long ChildrenPeakKb() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

// CPU seconds (user + system) a running process has used, from /proc/<pid>/stat.
double ProcessCpuSecondsOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name in parentheses: state is field 3; utime 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
}

// Whether the file kavro-cli wrote holds lines [0, lineCount) with CR LF, byte for byte.
bool FileHoldsProgram(const QString& path, int lineCount, std::string& note) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        note = "no output file";
        return false;
    }
    const QByteArray bytes = file.readAll();
    qsizetype offset = 0;
    for (int i = 0; i < lineCount; ++i) {
        const QByteArray line = ProgramLine(i) + "\r\n";
        if (bytes.mid(offset, line.size()) != line) {
            note = "output line " + std::to_string(i) + " differs";
            return false;
        }
        offset += line.size();
    }
    if (offset != bytes.size()) {
        note = "output has " + std::to_string(bytes.size() - offset) + " bytes too many";
        return false;
    }
    return true;
}

// Reads what the control sends until its RESET's DC4 arrives; the time it arrived.
std::optional<Clock::time_point> AwaitReset(DncPort& port, const std::atomic<bool>& seen) {
    if (seen.load())
        return Clock::now();
    const auto deadline = Clock::now() + std::chrono::milliseconds(g_runTimeoutMs);
    unsigned char buffer[256];
    while (Clock::now() < deadline) {
        const ssize_t n = port.readSome(buffer, sizeof buffer, kWakeMs);
        if (n < 0)
            return std::nullopt;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == ControlChar::DC4)
                return Clock::now();
        }
    }
    return std::nullopt;
}

// READ through kavro-cli: from the host's first byte (READ's DC1 has arrived) until RESET's DC4
// reaches the host; then the file kavro-cli wrote is checked line for line.
int RunCliReceive(int lineCount) {
    CliRig rig;
    std::string error;
    if (!rig.start(error)) {
        std::printf("RESULT mode=cli-receive error=1 note=%s\n", error.c_str());
        return 1;
    }
    std::atomic<Clock::rep> firstByte{0};
    std::atomic<bool> resetSeen{false};
    DncHost host(rig.host());
    host.setTrace([&](double, DncHost::Direction direction, unsigned char byte) {
        if (direction != DncHost::Direction::FromPeer)
            return;
        if (byte == ControlChar::DC1 && firstByte.load() == 0)
            firstByte.store(Clock::now().time_since_epoch().count());
        if (byte == ControlChar::DC4)
            resetSeen.store(true);
    });
    QProcess cli;
    const QString output = rig.path(QStringLiteral("received.nc"));
    rig.startCli(cli, {QStringLiteral("read"), QStringLiteral("-o"), output});
    DncOutcome outcome = DncOutcome::LineLost;
    std::optional<Clock::time_point> end;
    std::thread hostThread([&] {
        pthread_setname_np(pthread_self(), "dnc-host");
        outcome = SendProgram(host, lineCount, kBatchLines);
        if (outcome == DncOutcome::Sent)
            end = AwaitReset(rig.host(), resetSeen);
    });
    hostThread.join();
    if (!end)
        cli.kill();
    cli.waitForFinished(g_runTimeoutMs);

    RunResult result;
    result.seconds = end ? Seconds(Clock::time_point(Clock::duration(firstByte.load())), *end) : 0;
    if (!end)
        result.note = std::string("no RESET; host ") + OutcomeName(outcome);
    else if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0)
        result.note = "kavro-cli exit " + std::to_string(cli.exitCode());
    else
        result.intact = FileHoldsProgram(output, lineCount, result.note);
    std::printf("RESULT mode=cli-receive lines=%d bytes=%lld seconds=%.6f peak_kb=%ld intact=%d "
                "note=%s\n",
                lineCount, qint64(lineCount) * kLineBytes, result.seconds, ChildrenPeakKb(),
                result.intact ? 1 : 0, result.note.empty() ? "-" : result.note.c_str());
    return result.intact ? 0 : 1;
}

// PUNCH through kavro-cli of a file of lineCount lines: from the first program byte at the host
// until the last (the fixed 1 s pause before DC4 not counted).
int RunCliPunch(int lineCount) {
    CliRig rig;
    std::string error;
    if (!rig.start(error)) {
        std::printf("RESULT mode=cli-punch error=1 note=%s\n", error.c_str());
        return 1;
    }
    const QString program = rig.path(QStringLiteral("program.nc"));
    {
        QFile file(program);
        if (!file.open(QIODevice::WriteOnly)) {
            std::printf("RESULT mode=cli-punch error=1 note=cannot write the program file\n");
            return 1;
        }
        for (int first = 0; first < lineCount; first += kBatchLines) {
            for (const QByteArray& piece :
                 ProgramPieces(first, std::min(lineCount, first + kBatchLines)))
                file.write(piece);
        }
    }
    PunchReception reception;
    std::thread hostThread([&] {
        pthread_setname_np(pthread_self(), "dnc-host");
        ReceivePunch(rig.host(), lineCount, reception);
        reception.done.store(true);
    });
    QProcess cli;
    rig.startCli(cli, {QStringLiteral("punch"), program});
    hostThread.join();
    cli.waitForFinished(g_runTimeoutMs);

    const qint64 total = qint64(lineCount) * kLineBytes;
    RunResult result;
    result.seconds = Seconds(reception.firstByte, reception.lastProgramByte);
    result.intact = reception.endSeen && reception.received == total &&
                    reception.firstMismatch < 0 && cli.exitStatus() == QProcess::NormalExit &&
                    cli.exitCode() == 0;
    if (!result.intact)
        result.note = "received " + std::to_string(reception.received) + " of " +
                      std::to_string(total) + ", first difference at " +
                      std::to_string(reception.firstMismatch) +
                      (reception.endSeen ? "" : ", no DC4") + ", kavro-cli exit " +
                      std::to_string(cli.exitCode());
    std::printf("RESULT mode=cli-punch lines=%d bytes=%lld seconds=%.6f peak_kb=%ld intact=%d "
                "note=%s\n",
                lineCount, total, result.seconds, ChildrenPeakKb(), result.intact ? 1 : 0,
                result.note.empty() ? "-" : result.note.c_str());
    return result.intact ? 0 : 1;
}

// `instances` kavro-cli READs at once, each host sending 32 lines every 100 ms (115200 baud)
// for `seconds`, then DC4. Their CPU time together (from /proc/<pid>/stat) while every host
// paces, over the wall time, as % of one core.
int RunCliPaced(int instances, int seconds) {
    const int linesPerTick = kPaceBytes / kLineBytes;
    const int ticks = seconds * 1000 / kPaceIntervalMs;
    std::vector<std::unique_ptr<CliRig>> rigs;
    std::vector<std::unique_ptr<QProcess>> clis;
    std::vector<std::unique_ptr<DncHost>> hosts;
    std::vector<std::thread> threads;
    std::vector<DncOutcome> outcomes(size_t(instances), DncOutcome::LineLost);
    std::atomic<int> pacing{0};
    for (int i = 0; i < instances; ++i) {
        rigs.push_back(std::make_unique<CliRig>());
        std::string error;
        if (!rigs.back()->start(error)) {
            std::printf("RESULT mode=cli-paced error=1 note=%s\n", error.c_str());
            return 1;
        }
        clis.push_back(std::make_unique<QProcess>());
        rigs.back()->startCli(*clis.back(), {QStringLiteral("read"), QStringLiteral("-o"),
                                             rigs.back()->path(QStringLiteral("received.nc"))});
        hosts.push_back(std::make_unique<DncHost>(rigs.back()->host()));
    }
    for (int i = 0; i < instances; ++i) {
        threads.emplace_back([&, i] {
            pthread_setname_np(pthread_self(), "dnc-host");
            Clock::time_point paceStart{};
            outcomes[size_t(i)] =
                SendProgram(*hosts[size_t(i)], ticks * linesPerTick, linesPerTick, [&](int batch) {
                    if (batch == 0) {
                        paceStart = Clock::now();
                        ++pacing;
                    }
                    std::this_thread::sleep_until(
                        paceStart + std::chrono::milliseconds(kPaceIntervalMs * batch));
                });
        });
    }
    // Measured while every host paces: from the moment the last one started, for all but the
    // last second of the pacing.
    const auto allStartedBy = Clock::now() + std::chrono::milliseconds(g_runTimeoutMs);
    while (pacing.load() < instances && Clock::now() < allStartedBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto cpuOfAll = [&] {
        double sum = 0;
        for (const auto& cli : clis)
            sum += std::max(0.0, ProcessCpuSecondsOf(cli->processId()));
        return sum;
    };
    const double cpuStart = cpuOfAll();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(std::max(1, seconds - 1)));
    const double cpuEnd = cpuOfAll();
    const double wall = Seconds(start, Clock::now());
    for (std::thread& t : threads)
        t.join();
    int intact = 0;
    std::string note;
    for (int i = 0; i < instances; ++i) {
        clis[size_t(i)]->waitForFinished(g_runTimeoutMs);
        std::string why;
        if (outcomes[size_t(i)] == DncOutcome::Sent && clis[size_t(i)]->exitCode() == 0 &&
            FileHoldsProgram(rigs[size_t(i)]->path(QStringLiteral("received.nc")),
                             ticks * linesPerTick, why))
            ++intact;
        else if (note.empty())
            note = "instance " + std::to_string(i) + ": host " + OutcomeName(outcomes[size_t(i)]) +
                   ", exit " + std::to_string(clis[size_t(i)]->exitCode()) + " " + why;
    }
    std::printf("RESULT mode=cli-paced instances=%d lines=%d seconds=%.6f cpu_percent=%.3f "
                "intact=%d note=%s\n",
                instances, ticks * linesPerTick, wall, 100 * (cpuEnd - cpuStart) / wall,
                intact == instances ? 1 : 0, note.empty() ? "-" : note.c_str());
    return intact == instances ? 0 : 1;
}

// ---- the table ----

using Fields = QMap<QString, QString>;

Fields RunChild(const QStringList& arguments) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(-1);
    Fields fields;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("RESULT "))
            continue;
        // The note, when there is one, is last and may hold spaces.
        const qsizetype noteAt = line.indexOf(" note=");
        const QByteArray pairs = noteAt < 0 ? line.mid(7) : line.mid(7, noteAt - 7);
        if (noteAt >= 0 && line.mid(noteAt + 6) != "-")
            fields.insert(QStringLiteral("note"), QString::fromLatin1(line.mid(noteAt + 6)));
        for (const QByteArray& pair : pairs.split(' ')) {
            const qsizetype eq = pair.indexOf('=');
            if (eq > 0)
                fields.insert(QString::fromLatin1(pair.left(eq)),
                              QString::fromLatin1(pair.mid(eq + 1)));
        }
    }
    if (fields.isEmpty())
        fields.insert(QStringLiteral("error"),
                      QStringLiteral("no result (exit %1)").arg(child.exitCode()));
    return fields;
}

QString Grouped(qint64 value) {
    QString text = QString::number(value);
    for (qsizetype i = text.size() - 3; i > 0; i -= 3)
        text.insert(i, QLatin1Char(' '));
    return text;
}

const char* Verdict(bool pass) {
    return pass ? "PASS" : "FAIL";
}

struct Row {
    QString mode;
    int lines = 0;
    qint64 bytes = 0;
    double seconds = 0;
    double peakMiB = 0;
    double limitMiB = 0;
    bool intact = false;
    QString error;

    double rate() const { return seconds > 0 ? bytes / seconds / 1e6 : 0; }
    bool memoryOk() const { return error.isEmpty() && peakMiB <= limitMiB; }
};

// Runs one transfer `runs` times, each in a fresh process: the median time, the highest peak.
Row MeasureRow(const QString& mode, int lines, int runs) {
    Row row;
    row.mode = mode;
    row.lines = lines;
    row.bytes = qint64(lines) * kLineBytes;
    row.limitMiB = (4.0 * row.bytes + kMemoryAllowanceBytes) / 1048576.0;
    row.intact = true;
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        const Fields f = RunChild({QStringLiteral("--") + mode, QString::number(lines)});
        const bool intact = f.value(QStringLiteral("intact")) == QLatin1String("1");
        if (row.error.isEmpty() && (f.contains(QStringLiteral("error")) || !intact))
            row.error = f.value(QStringLiteral("note"), QStringLiteral("failed"));
        row.intact = row.intact && intact;
        row.peakMiB = std::max(row.peakMiB, f.value(QStringLiteral("peak_kb")).toDouble() / 1024);
        seconds.push_back(f.value(QStringLiteral("seconds")).toDouble());
    }
    std::sort(seconds.begin(), seconds.end());
    row.seconds = seconds[seconds.size() / 2];
    return row;
}

// The window and kavro-cli side by side at 1 000 000 lines, and sixteen paced kavro-cli
// instances, against their targets.
void PrintCliComparison(const Row& windowReceive, const Row& windowPunch) {
    const Row cliReceive = MeasureRow(QStringLiteral("cli-receive"), kCliLines, 1);
    const Row cliPunch = MeasureRow(QStringLiteral("cli-punch"), kCliLines, 1);
    const Fields paced =
        RunChild({QStringLiteral("--cli-paced"), QString::number(kCliPacedInstances),
                  QString::number(kCliPacedSeconds)});
    const double programMB = double(qint64(kCliLines) * kLineBytes) / 1e6;
    const double limitMB = 2 * programMB + kCliMemoryAllowanceMB;
    auto mb = [](const Row& r) { return r.peakMiB * 1048576.0 / 1e6; };

    std::printf(
        "\nThe window and kavro-cli at %s lines (%.0f MB), the same settings. kavro-cli runs as\n"
        "a child process on the pty's slave, the host in the benchmark process; its peak memory\n"
        "is the child's own (getrusage of children), the window's that of its whole process.\n"
        "receive: first byte until RESET (window: RESET has run; kavro-cli: its DC4 is at the\n"
        "host); punch: PUNCH (window) or the first byte at the host (kavro-cli) until the last\n"
        "program byte is there. One run each. MB = 10^6 bytes.\n\n",
        qPrintable(Grouped(kCliLines)), programMB);
    std::printf("%-18s %9s %8s %10s %9s %7s\n", "", "time s", "MB/s", "lines/s", "peak MB",
                "intact");
    for (const auto& [name, r] :
         {std::pair<const char*, const Row*>{"window receive", &windowReceive},
          {"kavro-cli receive", &cliReceive},
          {"window punch", &windowPunch},
          {"kavro-cli punch", &cliPunch}}) {
        std::printf("%-18s %9.3f %8.2f %10s %9.1f %7s%s%s\n", name, r->seconds, r->rate(),
                    qPrintable(Grouped(qint64(r->seconds > 0 ? r->lines / r->seconds : 0))), mb(*r),
                    r->intact ? "yes" : "NO", r->error.isEmpty() ? "" : "  ", qPrintable(r->error));
    }
    const double pacedPercent = paced.value(QStringLiteral("cpu_percent")).toDouble();
    const bool pacedIntact = paced.value(QStringLiteral("intact")) == QLatin1String("1");
    std::printf("%d x kavro-cli, each host pacing 115200 baud: %.2f %% of one core together over "
                "%.1f s, %s%s%s\n",
                kCliPacedInstances, pacedPercent, paced.value(QStringLiteral("seconds")).toDouble(),
                pacedIntact ? "every program intact" : "NOT intact",
                paced.contains(QStringLiteral("note")) ? "; " : "",
                qPrintable(paced.value(QStringLiteral("note"))));

    std::printf("\n%-50s %-42s %s\n", "target", "measured", "result");
    auto target = [](const QString& name, const QString& measured, bool pass) {
        std::printf("%-50s %-42s %s\n", qPrintable(name), qPrintable(measured), Verdict(pass));
    };
    for (const auto& [name, r, minimum] : {std::tuple<const char*, const Row*, double>{
                                               "receive >= 20 MB/s (window)", &windowReceive, 20},
                                           {"receive >= 20 MB/s (kavro-cli)", &cliReceive, 20},
                                           {"punch >= 8 MB/s (window)", &windowPunch, 8},
                                           {"punch >= 8 MB/s (kavro-cli)", &cliPunch, 8}})
        target(QLatin1String(name), QStringLiteral("%1 MB/s").arg(r->rate(), 0, 'f', 2),
               r->intact && r->rate() >= minimum);
    target(QStringLiteral("kavro-cli peak <= 2 x program + 30 MB (%1 MB)").arg(limitMB, 0, 'f', 0),
           QStringLiteral("receive %1 MB, punch %2 MB")
               .arg(mb(cliReceive), 0, 'f', 1)
               .arg(mb(cliPunch), 0, 'f', 1),
           cliReceive.error.isEmpty() && cliPunch.error.isEmpty() && mb(cliReceive) <= limitMB &&
               mb(cliPunch) <= limitMB);
    target(QStringLiteral("%1 paced kavro-cli <= 25 % of one core").arg(kCliPacedInstances),
           QStringLiteral("%1 %").arg(pacedPercent, 0, 'f', 2), pacedIntact && pacedPercent <= 25);
}

// READ of 1 000 000 lines with the wire recorder on and off, alternately, three times each: the
// median rates, and the recorder's memory against its limit.
int RunRecordingTable() {
    constexpr int kRuns = 3;
    std::printf(
        "The wire recorder at %s lines over a pty pair (the window offscreen, 115200 8N1,\n"
        "Xon/Xoff): READ with the recorder on and off, alternately, %d runs each, every run in\n"
        "a fresh process; the median rate. The recorder keeps the most recent events in a ring\n"
        "of %s bytes and counts what it drops. MB = 10^6 bytes.\n\n",
        qPrintable(Grouped(kCliLines)), kRuns, qPrintable(Grouped(WireRing::kDefaultLimitBytes)));
    std::fflush(stdout);
    std::vector<double> on;
    std::vector<double> off;
    Fields last;
    bool intact = true;
    qint64 worstRing = 0;
    for (int run = 0; run < kRuns; ++run) {
        for (const bool recording : {true, false}) {
            QStringList arguments{QStringLiteral("--receive"), QString::number(kCliLines)};
            if (!recording)
                arguments << QStringLiteral("--no-recording");
            const Fields f = RunChild(arguments);
            intact = intact && f.value(QStringLiteral("intact")) == QLatin1String("1");
            const double rate = f.value(QStringLiteral("bytes")).toDouble() /
                                qMax(1e-9, f.value(QStringLiteral("seconds")).toDouble()) / 1e6;
            (recording ? on : off).push_back(rate);
            if (recording) {
                last = f;
                worstRing = qMax(worstRing, f.value(QStringLiteral("ring_bytes")).toLongLong());
            }
            std::printf("  run %d, recorder %-3s %8.2f MB/s  peak %6.1f MiB%s\n", run + 1,
                        recording ? "on" : "off", rate,
                        f.value(QStringLiteral("peak_kb")).toDouble() / 1024,
                        f.value(QStringLiteral("intact")) == QLatin1String("1") ? ""
                                                                                : "  NOT INTACT");
            std::fflush(stdout);
        }
    }
    std::sort(on.begin(), on.end());
    std::sort(off.begin(), off.end());
    const double medianOn = on[on.size() / 2];
    const double medianOff = off[off.size() / 2];
    const double drop = medianOff > 0 ? 100 * (medianOff - medianOn) / medianOff : 0;
    const qint64 limit = last.value(QStringLiteral("ring_limit")).toLongLong();
    std::printf("\n%-44s %10.2f MB/s\n", "receive, recorder off (median)", medianOff);
    std::printf("%-44s %10.2f MB/s\n", "receive, recorder on (median)", medianOn);
    std::printf("%-44s %10.1f %%\n", "drop", drop);
    std::printf("%-44s %10s bytes of %s (events held %s, dropped %s)\n",
                "recorder's ring after 1 000 000 lines", qPrintable(Grouped(worstRing)),
                qPrintable(Grouped(limit)),
                qPrintable(Grouped(last.value(QStringLiteral("events")).toLongLong())),
                qPrintable(Grouped(last.value(QStringLiteral("dropped")).toLongLong())));
    std::printf("\n%-50s %-42s %s\n", "target", "measured", "result");
    std::printf("%-50s %-42s %s\n", "receive with the recorder >= 90% of without",
                qPrintable(QStringLiteral("%1 % slower").arg(drop, 0, 'f', 1)),
                Verdict(intact && drop <= 10));
    std::printf(
        "%-50s %-42s %s\n", "recorder's memory <= its limit at 1 000 000 lines",
        qPrintable(QStringLiteral("%1 of %2 bytes").arg(Grouped(worstRing), Grouped(limit))),
        Verdict(worstRing > 0 && worstRing <= limit));
    std::fflush(stdout);
    return 0;
}

int RunCliTable() {
    std::printf("Kavro program transfer over pty pairs: the window and kavro-cli.\n");
    std::fflush(stdout);
    const Row windowReceive = MeasureRow(QStringLiteral("receive"), kCliLines, 1);
    const Row windowPunch = MeasureRow(QStringLiteral("punch"), kCliLines, 1);
    PrintCliComparison(windowReceive, windowPunch);
    return 0;
}

int RunTable() {
    const int sizes[] = {10000, 100000, 1000000};
    const int repeats[] = {5, 3, 1};
    std::printf(
        "Kavro program transfer over a pty pair: the main window offscreen, COM7 via [Ports],\n"
        "115200 8N1, ASCII, Xon/Xoff, end character #20. Lines of 36 bytes\n"
        "(\"N000123 G01 X12.123 Y-45.456 F1200\" CR LF). MB = 10^6 bytes, MiB = 2^20 bytes.\n"
        "Every run in a fresh process; 10 000 lines: median of 5 runs, 100 000: of 3.\n"
        "receive: from the host's first byte until the DC4 has run RESET, every line in\n"
        "memory; punch: from PUNCH until the last program byte is at the host (the fixed\n"
        "1 s pause before DC4 not counted). Peak memory: VmHWM of the whole process.\n\n");
    std::fflush(stdout);
    std::vector<Row> rows;
    for (const char* mode : {"receive", "punch"}) {
        for (size_t i = 0; i < std::size(sizes); ++i) {
            rows.push_back(MeasureRow(QLatin1String(mode), sizes[i], repeats[i]));
        }
    }
    const Fields raw = RunChild({QStringLiteral("--raw"), QStringLiteral("100")});
    const Fields cpu = RunChild({QStringLiteral("--cpu"), QStringLiteral("10")});

    std::printf("%-8s %10s %12s %9s %8s %10s %9s %9s %7s\n", "", "lines", "bytes", "time s", "MB/s",
                "lines/s", "peak MiB", "limit MiB", "intact");
    for (const Row& r : rows) {
        std::printf("%-8s %10s %12s %9.3f %8.2f %10s %9.1f %9.1f %7s%s%s\n", qPrintable(r.mode),
                    qPrintable(Grouped(r.lines)), qPrintable(Grouped(r.bytes)), r.seconds, r.rate(),
                    qPrintable(Grouped(qint64(r.seconds > 0 ? r.lines / r.seconds : 0))), r.peakMiB,
                    r.limitMiB, r.intact ? "yes" : "NO", r.error.isEmpty() ? "" : "  ",
                    qPrintable(r.error));
    }
    const double rawRate = raw.value(QStringLiteral("bytes")).toDouble() /
                           qMax(1e-9, raw.value(QStringLiteral("seconds")).toDouble()) / 1e6;
    const double cpuPercent = cpu.value(QStringLiteral("cpu_percent")).toDouble();
    const bool cpuIntact = cpu.value(QStringLiteral("intact")) == QLatin1String("1");
    const double cpuSeconds = cpu.value(QStringLiteral("seconds")).toDouble();
    std::printf("\nbeside them\n");
    std::printf("  %-44s %9.4f MB/s  11 520 bytes/s, 320 lines/s\n", "line rate of 115200 baud",
                kBaudLineRateBytesPerS / 1e6);
    std::printf("  %-44s %9.1f MB/s  %s MB written, read with 64 KiB reads%s\n",
                "raw pty, plain reader (this run)", rawRate,
                qPrintable(Grouped(raw.value(QStringLiteral("bytes")).toLongLong() / 1000000)),
                raw.value(QStringLiteral("intact")) == QLatin1String("1") ? "" : ", INCOMPLETE");
    std::printf("  %-44s %9s MB/s\n", "pty (reference, measured earlier)", "~150");
    std::printf("  %-44s %9.1f MB/s  629 MB peak memory, 1 000 000 lines\n",
                "CuteCom (reference, measured earlier)", 4.9);
    std::printf("  %-44s %9.2f %%     of one core, %.1f s, %s lines %s; idle panel %.2f %%\n",
                "CPU while the host paces 115200 baud", cpuPercent, cpuSeconds,
                qPrintable(Grouped(cpu.value(QStringLiteral("lines")).toLongLong())),
                cpuIntact ? "intact" : "NOT intact",
                cpu.value(QStringLiteral("idle_cpu_percent")).toDouble());

    const Row& rx10k = rows[0];
    const Row& rx1m = rows[2];
    const Row& tx10k = rows[3];
    const Row& tx1m = rows[5];
    double slowestPunch = 1e300;
    for (size_t i = 3; i < 6; ++i)
        slowestPunch = std::min(slowestPunch, rows[i].rate());
    auto change = [](const Row& small, const Row& large) {
        return small.rate() > 0 ? 100 * (large.rate() - small.rate()) / small.rate() : 0.0;
    };
    bool memoryOk = true;
    bool allIntact = cpuIntact;
    double worstShare = 0;
    QString worstRow;
    for (const Row& r : rows) {
        memoryOk = memoryOk && r.memoryOk();
        allIntact = allIntact && r.intact;
        if (r.peakMiB / r.limitMiB > worstShare) {
            worstShare = r.peakMiB / r.limitMiB;
            worstRow = QStringLiteral("%1 %2: %3 of %4 MiB")
                           .arg(r.mode, Grouped(r.lines))
                           .arg(r.peakMiB, 0, 'f', 1)
                           .arg(r.limitMiB, 0, 'f', 1);
        }
    }
    const double rxChange = change(rx10k, rx1m);
    const double txChange = change(tx10k, tx1m);
    std::printf("\n%-50s %-42s %s\n", "target", "measured", "result");
    auto target = [](const char* name, const QString& measured, bool pass) {
        std::printf("%-50s %-42s %s\n", name, qPrintable(measured), Verdict(pass));
    };
    target("receive >= 5 MB/s at 1 000 000 lines",
           QStringLiteral("%1 MB/s").arg(rx1m.rate(), 0, 'f', 2), rx1m.rate() >= 5);
    target("punch >= 3 MB/s (slowest size)", QStringLiteral("%1 MB/s").arg(slowestPunch, 0, 'f', 2),
           slowestPunch >= 3);
    target("receive rate at 1 000 000 within 20% of 10 000",
           QStringLiteral("%1%2 %").arg(rxChange >= 0 ? "+" : "").arg(rxChange, 0, 'f', 1),
           std::abs(rxChange) <= 20);
    target("punch rate at 1 000 000 within 20% of 10 000",
           QStringLiteral("%1%2 %").arg(txChange >= 0 ? "+" : "").arg(txChange, 0, 'f', 1),
           std::abs(txChange) <= 20);
    target("peak memory <= 4 x program + 80 MiB (closest run)", worstRow, memoryOk);
    target("no byte lost (every run)",
           allIntact ? QStringLiteral("all intact") : QStringLiteral("loss or difference"),
           allIntact);
    target("CPU < 10% of one core at 115200 baud",
           QStringLiteral("%1 %").arg(cpuPercent, 0, 'f', 2), cpuIntact && cpuPercent < 10);
    std::fflush(stdout);
    PrintCliComparison(rx1m, tx1m);
    std::printf("\n");
    RunRecordingTable();
    return 0;
}

int ArgumentAfter(const QStringList& arguments, const QString& name, int fallback) {
    const qsizetype at = arguments.indexOf(name);
    if (at < 0 || at + 1 >= arguments.size())
        return fallback;
    return qMax(1, arguments.at(at + 1).toInt());
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    g_runTimeoutMs = ArgumentAfter(arguments, QStringLiteral("--timeout"), g_runTimeoutMs);
    g_recording = !arguments.contains(QStringLiteral("--no-recording"));
    if (arguments.contains(QStringLiteral("--receive")))
        return RunTransfer(true, ArgumentAfter(arguments, QStringLiteral("--receive"), 10000));
    if (arguments.contains(QStringLiteral("--punch")))
        return RunTransfer(false, ArgumentAfter(arguments, QStringLiteral("--punch"), 10000));
    if (arguments.contains(QStringLiteral("--raw")))
        return RunRaw(ArgumentAfter(arguments, QStringLiteral("--raw"), 100));
    if (arguments.contains(QStringLiteral("--cpu")))
        return RunCpu(ArgumentAfter(arguments, QStringLiteral("--cpu"), 10));
    if (arguments.contains(QStringLiteral("--cli-receive")))
        return RunCliReceive(ArgumentAfter(arguments, QStringLiteral("--cli-receive"), 10000));
    if (arguments.contains(QStringLiteral("--cli-punch")))
        return RunCliPunch(ArgumentAfter(arguments, QStringLiteral("--cli-punch"), 10000));
    if (arguments.contains(QStringLiteral("--cli-paced"))) {
        const qsizetype at = arguments.indexOf(QStringLiteral("--cli-paced"));
        return RunCliPaced(qMax(1, arguments.value(at + 1).toInt()),
                           qMax(2, arguments.value(at + 2).toInt()));
    }
    if (arguments.contains(QStringLiteral("--cli-table")))
        return RunCliTable();
    if (arguments.contains(QStringLiteral("--recording-table")))
        return RunRecordingTable();
    return RunTable();
}
