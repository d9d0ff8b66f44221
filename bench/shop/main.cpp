// The shop benchmark: how much one kavro-cli process running a whole shop costs.
//
//   bench_shop [--controls 1,8,32,64] [--lines 10000] [--line pty|tcp|both] [--baud B]
//              [--line-rate] [--no-api] [--no-events]
//
// For each number of controls N, over pty pairs and over loopback TCP (each machine on
// tcp-listen:PORT, its host connecting to it): a shop file with one read machine per line, and
// kavro-cli shop as a child process (standard output to a file: the event log, no table). The
// hosts are threads of this process, each sending its own program of --lines lines (36 bytes
// each) after the control's DC1 (over TCP once connected: the DC1 went before there was a
// host), paced at --baud (115200: 32 lines every 100 ms, as a line at that rate carries
// 11 520 bytes a second; 9600: 32 lines every 1.2 s), then DC4. --line-rate sets
// EmulateLineRate=1 on every machine, so each control also paces itself as a cable would.
// With 1 000 controls the targets are at most one core and at most 1 GB; if the system does
// not give that many ptys or descriptors, the note says how far it got. While every host paces, the
// child's CPU time (from /proc/<pid>/stat) over the wall time is its share of one core; its peak
// memory is VmHWM once the programs are in. Then SIGTERM stops the shop (RESET on every control)
// and every received file is compared with its program byte for byte.
//
// Unless --no-api, the shop also serves its HTTP API (--http 0), and a watcher thread asks
// GET /api/machines once a second while the hosts pace, as a test script or dashboard would:
// the table gives the median and the slowest answer (connect to the last byte) while every host
// paces, and apart from them the slowest before (while the ports open and the hosts connect);
// every answer must be 200 with every machine in it. Unless --no-events, a listener takes the live
// event stream (/api/events) all the while, as an open dashboard does; the table gives the
// messages it got a second.

#include "DncHost.h"
#include "DncPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char kCliPath[] = KAVRO_CLI_PATH;
constexpr int kPaceLines = 32; // 32 lines of 36 bytes per batch, one batch per pace interval
constexpr int kLargeShop = 1000;
constexpr double kLargeShopCpuPercent = 100; // 1 000 controls within one core
constexpr double kLargeShopMiB = 1024;       // and within 1 GB

int g_baud = 115200;
bool g_lineRate = false;
bool g_api = true;
bool g_events = true; // a listener on the event stream, as a dashboard
constexpr int kApiPollMs = 1000;

// 10 bits a byte (8N1): the time a batch of kPaceLines lines of 36 bytes takes on the line.
int PaceIntervalMs() {
    return int(qint64(kPaceLines) * 36 * 10 * 1000 / g_baud);
}
constexpr int kHostChunkBytes = 4096;
constexpr int kLimitMs = 600000;
constexpr double kTargetCpuPercent = 50; // 64 controls within half a core
constexpr int kTargetControls = 64;
constexpr int kConnectTries = 200; // TCP: every 50 ms while the shop starts

enum class Line { Pty, Tcp };

const char* LineName(Line line) {
    return line == Line::Pty ? "pty" : "tcp";
}

// count loopback ports no one listens on now, each a different one: all are bound at once
// before any is let go.
std::vector<int> FreeTcpPorts(int count) {
    std::vector<int> fds;
    std::vector<int> ports;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            ports.push_back(ntohs(address.sin_port));
        if (fd >= 0)
            fds.push_back(fd);
    }
    for (int fd : fds)
        ::close(fd);
    return ports;
}

// Line i of machine m's program, without its line end; always 34 characters.
QByteArray ProgramLine(int machine, int i) {
    char text[48];
    const int length = std::snprintf(text, sizeof text, "N%06d G01 X%02d.%03d Y-%02d.%03d F1200",
                                     i % 1000000, machine % 100, i % 1000, (i / 7) % 100, i % 997);
    return QByteArray(text, length);
}

QByteArray ProgramText(int machine, int first, int last) {
    QByteArray text;
    for (int i = first; i < last; ++i)
        text += ProgramLine(machine, i) + "\r\n";
    return text;
}

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

double CpuSecondsOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name in parentheses: utime is field 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

qint64 PeakKbOf(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Sends the program in paced batches; the first waits for the control's DC1 if asked.
DncOutcome SendPaced(DncHost& host, int machine, int lineCount, bool waitForDc1,
                     std::atomic<int>& pacing) {
    Clock::time_point start{};
    int batch = 0;
    for (int first = 0; first < lineCount; first += kPaceLines, ++batch) {
        if (batch == 1) {
            start = Clock::now();
            ++pacing;
        }
        if (batch > 0)
            std::this_thread::sleep_until(start +
                                          std::chrono::milliseconds(PaceIntervalMs() * batch));
        const int last = std::min(lineCount, first + kPaceLines);
        DncSendOptions options;
        options.waitForDc1 = waitForDc1 && first == 0;
        options.chunkBytes = kHostChunkBytes;
        options.timeoutMs = kLimitMs;
        if (last == lineCount)
            options.endChar = 0x14; // DC4
        const QByteArray text = ProgramText(machine, first, last);
        std::vector<QByteArray> pieces;
        for (qsizetype at = 0; at < text.size(); at += kHostChunkBytes)
            pieces.push_back(text.mid(at, kHostChunkBytes));
        const DncOutcome outcome = host.send(pieces, options);
        if (outcome != DncOutcome::Sent)
            return outcome;
    }
    return DncOutcome::Sent;
}

// GET path from the loopback HTTP server at port: the whole answer (its head and Content-Length
// bytes of body, or until the server closes), or empty when it could not be had.
// A socket connected to 127.0.0.1:port that has sent request; -1 when either failed.
int SendToLoopback(int port, const QByteArray& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray HttpGet(int port, const char* path) {
    const int fd =
        SendToLoopback(port, QByteArray("GET ") + path +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    if (fd < 0)
        return {};
    QByteArray answer;
    char buffer[65536];
    ssize_t got = 0;
    qsizetype whole = -1; // head and body, once the head is in
    while ((whole < 0 || answer.size() < whole) &&
           (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        answer.append(buffer, got);
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        if (whole < 0 && headEnd >= 0) {
            const QByteArray head = answer.left(headEnd).toLower();
            const qsizetype at = head.indexOf("content-length:");
            if (at >= 0)
                whole = headEnd + 4 +
                        head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        }
    }
    ::close(fd);
    return answer;
}

// Takes the event stream on port until stop is set; counts its messages.
void ListenToEvents(int port, const std::atomic<bool>& stop, std::atomic<int>& messages) {
    const int fd = SendToLoopback(port, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Accept: text/event-stream\r\n\r\n");
    if (fd < 0)
        return;
    timeval wait{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const QByteArray marker("event: machines");
    QByteArray tail; // the end of what came, so a marker split between reads still counts once
    char buffer[65536];
    while (!stop.load()) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            break;
        if (got < 0)
            continue;
        tail.append(buffer, got);
        messages += int(tail.count(marker));
        tail = tail.right(marker.size() - 1);
    }
    ::close(fd);
}

struct ApiTimes {
    std::vector<double> ms;                 // each answer's time
    std::vector<Clock::time_point> askedAt; // when each was asked
    int bad = 0;                            // answers that were not 200 with every machine
};

struct Result {
    Line line = Line::Pty;
    int controls = 0;
    int lines = 0;
    double seconds = 0;
    double cpuPercent = -1; // of one core, all controls together
    double peakMiB = -1;
    int exact = 0;
    int exitCode = -1;
    double apiMedianMs = -1; // while every host paced
    double apiMaxMs = -1;
    double apiStartMaxMs = -1; // before: the ports opening, the hosts connecting
    int apiAnswers = 0;
    int apiBad = 0;
    double eventsPerSecond = -1; // messages of the event stream a second
    std::string note;
};

Result RunShop(Line line, int controls, int lines) {
    Result result;
    result.line = line;
    result.controls = controls;
    result.lines = lines;
    QTemporaryDir dir;
    std::vector<std::unique_ptr<DncPort>> ports;
    const std::vector<int> tcpPorts =
        line == Line::Tcp ? FreeTcpPorts(controls) : std::vector<int>();
    if (line == Line::Tcp && int(tcpPorts.size()) != controls) {
        result.note = "no free loopback ports";
        return result;
    }
    QByteArray config;
    for (int m = 0; m < controls; ++m) {
        ports.push_back(std::make_unique<DncPort>());
        QString portName;
        if (line == Line::Pty) {
            std::string error;
            if (!ports.back()->openPty(error)) {
                result.note = "pty " + std::to_string(m + 1) + " of " + std::to_string(controls) +
                              ": " + error + " (the system's limit; " + std::to_string(m) +
                              " ptys reached)";
                return result;
            }
            portName = QString::fromStdString(ports.back()->slavePath());
        } else {
            portName = QStringLiteral("tcp-listen:%1").arg(tcpPorts[size_t(m)]);
        }
        config += QStringLiteral("[m%1]\nPort=%2\nAction=read\nFolder=%3\nBaudRate=%4\n"
                                 "DataBits=8\nParity=None\nStopBits=1\nHandshake=Xon/Xoff\n"
                                 "EmulateLineRate=%5\n\n")
                      .arg(m)
                      .arg(portName, dir.path())
                      .arg(g_baud)
                      .arg(g_lineRate ? 1 : 0)
                      .toUtf8();
    }
    const QString configPath = dir.filePath(QStringLiteral("shop.ini"));
    QFile configFile(configPath);
    if (!configFile.open(QIODevice::WriteOnly) || configFile.write(config) != config.size()) {
        result.note = "cannot write the shop file";
        return result;
    }
    configFile.close();

    QProcess shop;
    shop.setStandardOutputFile(dir.filePath(QStringLiteral("log.txt")));
    shop.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList shopArguments = {QStringLiteral("shop"), configPath, QStringLiteral("--report"),
                                 dir.filePath(QStringLiteral("report.json"))};
    if (g_api)
        shopArguments << QStringLiteral("--http") << QStringLiteral("0");
    shop.start(QString::fromLatin1(kCliPath), shopArguments);
    if (!shop.waitForStarted()) {
        result.note = "kavro-cli did not start";
        return result;
    }
    // "kavro-cli: HTTP API and dashboard on http://127.0.0.1:PORT/" on standard error.
    int apiPort = 0;
    QByteArray shopErr;
    const auto apiBy = Clock::now() + std::chrono::seconds(60);
    while (g_api && apiPort == 0 && Clock::now() < apiBy && shop.state() == QProcess::Running) {
        shop.waitForReadyRead(100);
        shopErr += shop.readAllStandardError();
        const qsizetype at = shopErr.indexOf("http://127.0.0.1:");
        if (at >= 0 && shopErr.indexOf('/', at + 17) > 0)
            apiPort = shopErr.mid(at + 17, shopErr.indexOf('/', at + 17) - at - 17).toInt();
    }
    if (g_api && apiPort == 0)
        result.note = "the shop named no HTTP address";
    std::atomic<bool> watching{apiPort > 0};
    std::atomic<bool> stopEvents{false};
    ApiTimes api;
    std::thread watcher([&] {
        while (watching.load()) {
            const Clock::time_point asked = Clock::now();
            const QByteArray answer = HttpGet(apiPort, "/api/machines");
            const double ms = Seconds(asked, Clock::now()) * 1000;
            const bool whole =
                answer.startsWith("HTTP/1.1 200") && answer.count("\"name\":") == controls;
            if (!watching.load())
                break;
            api.ms.push_back(ms);
            api.askedAt.push_back(asked);
            if (!whole)
                ++api.bad;
            std::this_thread::sleep_until(asked + std::chrono::milliseconds(kApiPollMs));
        }
    });

    std::atomic<int> eventMessages{0};
    std::thread events;
    if (g_events && apiPort > 0)
        events =
            std::thread(ListenToEvents, apiPort, std::cref(stopEvents), std::ref(eventMessages));

    const QString logPath = dir.filePath(QStringLiteral("log.txt"));
    const auto logSays = [&logPath](const char* text) {
        QFile log(logPath);
        return log.open(QIODevice::ReadOnly) && log.readAll().contains(text);
    };
    std::atomic<int> pacing{0};
    std::atomic<bool> abandon{false}; // the shop ended before the hosts could start
    std::atomic<bool> startedSeen{false};
    std::vector<std::unique_ptr<DncHost>> hostsOf(static_cast<size_t>(controls));
    for (int m = 0; m < controls; ++m)
        hostsOf[size_t(m)] = std::make_unique<DncHost>(*ports[size_t(m)]);
    std::vector<DncOutcome> outcomes(size_t(controls), DncOutcome::LineLost);
    std::vector<std::thread> hosts;
    for (int m = 0; m < controls; ++m)
        hosts.emplace_back([&, m] {
            DncPort& port = *ports[size_t(m)];
            if (line == Line::Tcp) {
                // The READs' DC1 went out before there was a host: wait until the shop says
                // every machine runs.
                const auto startedBy = Clock::now() + std::chrono::milliseconds(kLimitMs);
                // One host reads the log for all of them (a thousand readers would cost more
                // than the shop).
                while (!abandon.load() && !startedSeen.load() && Clock::now() < startedBy) {
                    if (m == 0 && logSays("shop started"))
                        startedSeen.store(true);
                    else
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                std::string error;
                bool connected = false;
                for (int attempt = 0; attempt < kConnectTries && !connected && !abandon.load();
                     ++attempt) {
                    connected = port.openTcp("127.0.0.1", tcpPorts[size_t(m)], error, 1000);
                    if (!connected)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                if (!connected) {
                    ++pacing; // nothing to wait for
                    return;
                }
            }
            outcomes[size_t(m)] =
                SendPaced(*hostsOf[size_t(m)], m, lines, line == Line::Pty, pacing);
        });
    // Measured while every host paces: from the moment the last one started.
    const auto limit = Clock::now() + std::chrono::milliseconds(kLimitMs);
    while (pacing.load() < controls && Clock::now() < limit) {
        if (shop.waitForFinished(10)) {
            // kavro-cli is gone (its error is in the note): the hosts stop.
            abandon.store(true);
            for (auto& host : hostsOf)
                host->requestStop();
            break;
        }
    }
    const double cpuStart = CpuSecondsOf(shop.processId());
    const int eventsAtStart = eventMessages.load();
    const Clock::time_point start = Clock::now();
    for (std::thread& t : hosts)
        t.join();
    const double cpuEnd = CpuSecondsOf(shop.processId());
    const int eventsAtEnd = eventMessages.load();
    const double pacedSeconds = Seconds(start, Clock::now());
    watching.store(false);
    watcher.join();
    stopEvents.store(true);
    if (events.joinable()) {
        events.join();
        if (pacedSeconds > 0)
            result.eventsPerSecond = (eventsAtEnd - eventsAtStart) / pacedSeconds;
    }
    std::vector<double> during;
    for (size_t i = 0; i < api.ms.size(); ++i) {
        if (api.askedAt[i] >= start)
            during.push_back(api.ms[i]);
        else
            result.apiStartMaxMs = std::max(result.apiStartMaxMs, api.ms[i]);
    }
    if (!during.empty()) {
        std::sort(during.begin(), during.end());
        result.apiMedianMs = during[during.size() / 2];
        result.apiMaxMs = during.back();
    }
    result.apiAnswers = int(api.ms.size());
    result.apiBad = api.bad;
    result.seconds = Seconds(start, Clock::now());
    if (cpuStart >= 0 && cpuEnd >= 0 && result.seconds > 0)
        result.cpuPercent = 100 * (cpuEnd - cpuStart) / result.seconds;

    // Every program written, then the shop is stopped as Ctrl-C would.
    const auto fileOf = [&dir](int m) { return dir.filePath(QStringLiteral("m%1-1.nc").arg(m)); };
    const auto allWritten = [&] {
        for (int m = 0; m < controls; ++m)
            if (!QFile::exists(fileOf(m)))
                return false;
        return true;
    };
    const auto writtenBy = Clock::now() + std::chrono::seconds(30);
    while (!allWritten() && Clock::now() < writtenBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const qint64 peakKb = PeakKbOf(shop.processId());
    result.peakMiB = peakKb >= 0 ? peakKb / 1024.0 : -1;
    shop.terminate();
    if (!shop.waitForFinished(60000)) {
        shop.kill();
        shop.waitForFinished();
    }
    result.exitCode = shop.exitStatus() == QProcess::NormalExit ? shop.exitCode() : -1;

    for (int m = 0; m < controls; ++m) {
        QFile received(fileOf(m));
        const bool same = outcomes[size_t(m)] == DncOutcome::Sent &&
                          received.open(QIODevice::ReadOnly) &&
                          received.readAll() == ProgramText(m, 0, lines);
        if (same)
            ++result.exact;
        else if (result.note.empty())
            result.note = "m" + std::to_string(m) +
                          (outcomes[size_t(m)] == DncOutcome::Sent ? ": file differs or is missing"
                                                                   : ": host did not send it all");
    }
    if (result.exitCode != 0 && result.note.empty())
        result.note = "kavro-cli shop exit " + std::to_string(result.exitCode) + ": " +
                      (shopErr + shop.readAllStandardError()).trimmed().toStdString();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QList<int> counts = {1, 8, 32, 64};
    int lines = 10000;
    QList<Line> kinds = {Line::Pty, Line::Tcp};
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--controls") && i + 1 < args.size()) {
            counts.clear();
            for (const QString& n : args.at(++i).split(QLatin1Char(',')))
                counts.append(n.toInt());
        } else if (args.at(i) == QLatin1String("--lines") && i + 1 < args.size()) {
            lines = args.at(++i).toInt();
        } else if (args.at(i) == QLatin1String("--baud") && i + 1 < args.size()) {
            g_baud = std::max(300, args.at(++i).toInt());
        } else if (args.at(i) == QLatin1String("--line-rate")) {
            g_lineRate = true;
        } else if (args.at(i) == QLatin1String("--no-api")) {
            g_api = false;
        } else if (args.at(i) == QLatin1String("--no-events")) {
            g_events = false;
        } else if (args.at(i) == QLatin1String("--line") && i + 1 < args.size()) {
            const QString kind = args.at(++i);
            kinds = kind == QLatin1String("pty")   ? QList<Line>{Line::Pty}
                    : kind == QLatin1String("tcp") ? QList<Line>{Line::Tcp}
                                                   : QList<Line>{Line::Pty, Line::Tcp};
        } else {
            std::fprintf(stderr, "usage: bench_shop [--controls 1,8,32,64] [--lines 10000] "
                                 "[--line pty|tcp|both] [--baud B] [--line-rate] [--no-api] "
                                 "[--no-events]\n");
            return 2;
        }
    }

    // A shop of 1 000 controls needs two descriptors a control and more: as many as allowed.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::printf("kavro-cli shop: each control receives %d lines (%d bytes) paced at %d baud "
                "over a pty pair or loopback TCP%s\n\n",
                lines, lines * 36, g_baud, g_lineRate ? ", line-rate emulation on" : "");
    std::printf("%4s  %8s  %8s  %10s  %14s  %9s  %9s  %11s  %5s  %17s  %13s  %9s  %s\n", "line",
                "controls", "seconds", "CPU % core", "CPU %/control", "peak MiB", "MiB/ctrl",
                "exact", "exit", "API ms med/max", "start-up max", "events/s", "note");
    bool allExact = true;
    bool apiWhole = true;
    double worstApiMs = -1;
    double worstTargetCpu = -1;
    double largeCpu = -1;
    double largeMiB = -1;
    for (Line kind : kinds) {
        for (int n : counts) {
            const Result r = RunShop(kind, n, lines);
            char apiText[48] = "-";
            if (r.apiMedianMs >= 0)
                std::snprintf(apiText, sizeof apiText, "%.1f/%.1f", r.apiMedianMs, r.apiMaxMs);
            char startText[24] = "-";
            if (r.apiStartMaxMs >= 0)
                std::snprintf(startText, sizeof startText, "%.1f", r.apiStartMaxMs);
            char eventsText[24] = "-";
            if (r.eventsPerSecond >= 0)
                std::snprintf(eventsText, sizeof eventsText, "%.1f", r.eventsPerSecond);
            std::printf("%4s  %8d  %8.1f  %10.1f  %14.3f  %9.1f  %9.2f  %5d/%-5d  %5d  %17s  %13s  "
                        "%9s  %s\n",
                        LineName(kind), r.controls, r.seconds, r.cpuPercent,
                        r.cpuPercent / std::max(1, r.controls), r.peakMiB,
                        r.peakMiB / std::max(1, r.controls), r.exact, r.controls, r.exitCode,
                        apiText, startText, eventsText, r.note.empty() ? "-" : r.note.c_str());
            std::fflush(stdout);
            allExact = allExact && r.exact == r.controls && r.exitCode == 0;
            apiWhole = apiWhole && r.apiBad == 0 && (!g_api || r.apiAnswers > 0);
            worstApiMs = std::max(worstApiMs, r.apiMaxMs);
            if (n == kTargetControls)
                worstTargetCpu = std::max(worstTargetCpu, r.cpuPercent);
            if (n == kLargeShop) {
                largeCpu = std::max(largeCpu, r.cpuPercent);
                largeMiB = std::max(largeMiB, r.peakMiB);
            }
        }
    }
    const double targetCpu = worstTargetCpu;
    std::printf("\n");
    if (targetCpu >= 0)
        std::printf("%s  %d controls paced at 115200 baud use at most %.1f %% of one core (target "
                    "<= %.0f %%)\n",
                    targetCpu <= kTargetCpuPercent ? "PASS" : "FAIL", kTargetControls, targetCpu,
                    kTargetCpuPercent);
    const bool largeOk =
        largeCpu < 0 || (largeCpu <= kLargeShopCpuPercent && largeMiB <= kLargeShopMiB);
    if (largeCpu >= 0)
        std::printf("%s  %d controls at %d baud use at most %.1f %% of one core (target <= %.0f "
                    "%%) and %.1f MiB at peak (target <= %.0f MiB)\n",
                    largeOk ? "PASS" : "FAIL", kLargeShop, g_baud, largeCpu, kLargeShopCpuPercent,
                    largeMiB, kLargeShopMiB);
    std::printf("%s  every program arrived exact and every shop ended with exit 0\n",
                allExact ? "PASS" : "FAIL");
    if (g_api)
        std::printf("%s  GET /api/machines (once a second while the hosts paced) answered 200 "
                    "with every machine each time, the slowest in %.1f ms (target <= 100 ms)\n",
                    apiWhole && worstApiMs <= 100 ? "PASS" : "FAIL", worstApiMs);
    const bool apiOk = !g_api || (apiWhole && worstApiMs <= 100);
    return allExact && largeOk && apiOk && (targetCpu < 0 || targetCpu <= kTargetCpuPercent) ? 0
                                                                                             : 1;
}
