// The line-rate benchmark: how exactly the emulated line keeps its pace over a pty, and what pacing
// costs.
//
//   bench_linerate [--quick] [--only duplex|punch]
//
// Duplex: for 9600 and 115200 baud, each in 8N1 and 7E2 (a pty refuses 7 data bits and parity;
// the line is paced by the frame the port was set to all the same), a port object with line-rate
// emulation on a pty writes N bytes to the host (a thread of this process reading the master),
// keeping its 2048-byte queue full, while the host writes N bytes to it as fast as the pty takes
// them. The time each direction needs -- from the first write to the last byte at the other end --
// against N characters times (start + data + parity + stop bits) / baud. CPU: the port's thread
// (RUSAGE_THREAD) while both directions run, as a share of one core.
//
// Punch: kavro-cli punch --line-rate at 9600 8N1 over a pty, the host reading the master: the time
// from the first program byte to the last one before the end character's pause at the host
// against (N - 1) character times for those N bytes, and kavro-cli's CPU over its run.
//
// Then the port writes alone as the punch that obeys its host does: a piece of at most 8 bytes
// each time OutputDrained finds its queue nearly empty (8N1 at both rates). The punch through
// kavro-cli runs twice: as it obeys its host (pieces of 8 bytes), and with PunchIgnoresHost=1
// (whole lines).
//
// N is 20 000 bytes at 9600 and 200 000 at 115200 (2 000 and 20 000 with --quick). The target is
// an error within 2 % everywhere.

#include "device/port/CommPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char kCliPath[] = KAVRO_CLI_PATH;
constexpr double kTargetErrorPercent = 2.0;
constexpr int kLimitSeconds = 600;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Frame {
    int baud;
    int dataBits;
    SerialParity parity;
    int stopBits;
    const char* name;

    int bits() const { return 1 + dataBits + (parity == SerialParity::None ? 0 : 1) + stopBits; }
    double characterSeconds() const { return double(bits()) / baud; }
};

QByteArray Pattern(qint64 size, int seed) {
    QByteArray bytes(int(size), '\0');
    for (qint64 i = 0; i < size; ++i)
        bytes[int(i)] = char((i * 7 + seed + i / 253) & 0xff);
    return bytes;
}

// A pty pair whose master this program plays; the slave stays open here until the end, so the
// pair exists whoever opens it.
class Pty {
public:
    Pty() {
        termios raw{};
        cfmakeraw(&raw);
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0)
            return;
        m_path = QString::fromLocal8Bit(name);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
    }
    bool ok() const { return m_master >= 0; }
    int master() const { return m_master; }
    QString slavePath() const { return m_path; }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};

// The host's side: reads the master until `count` bytes came (or stop), noting the time of the
// first byte and of each read.
struct HostReader {
    QByteArray received;
    Clock::time_point first{};
    Clock::time_point last{};
    std::vector<std::pair<Clock::time_point, qint64>> reads; // time, bytes received by then

    void run(int fd, qint64 count, const std::atomic<bool>& stop, qint64 quietMs = -1) {
        char buffer[4096];
        Clock::time_point lastByte = Clock::now();
        while (received.size() < count && !stop.load()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                if (quietMs >= 0 && !received.isEmpty() &&
                    Clock::now() - lastByte > std::chrono::milliseconds(quietMs))
                    return;
                continue;
            }
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                return;
            }
            const Clock::time_point now = Clock::now();
            if (received.isEmpty())
                first = now;
            received.append(buffer, int(n));
            last = lastByte = now;
            reads.emplace_back(now, received.size());
        }
    }
};

// The host's side: writes every byte to the master as fast as it takes them.
struct HostWriter {
    Clock::time_point start{};

    void run(int fd, const QByteArray& bytes, const std::atomic<bool>& stop) {
        start = Clock::now();
        qint64 done = 0;
        while (done < bytes.size() && !stop.load()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 20);
            } else {
                return;
            }
        }
    }
};

double ThreadCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Row {
    std::string what;
    std::string frame;
    qint64 bytes = 0;
    double expected = 0;
    double measured = 0;
    double cpuPercent = -1;
    bool exact = false;
    qint64 heldThroughPause = 0; // punch: program bytes that came only after the end's pause

    double errorPercent() const { return (measured - expected) / expected * 100.0; }
    bool pass() const { return exact && std::abs(errorPercent()) <= kTargetErrorPercent; }
};

// Both directions at once over one pty: the port writes `count` bytes while the host writes
// `count` bytes to it. The port's writer keeps the queue full (pieceBytes 0), or, as the punch
// that obeys its host does, writes a piece of at most pieceBytes each time OutputDrained finds
// the queue nearly empty (2 bytes or fewer); then only the write is reported.
std::vector<Row> RunDuplex(const Frame& frame, qint64 count, qint64 pieceBytes = 0) {
    Pty pty;
    if (!pty.ok()) {
        std::fprintf(stderr, "bench_linerate: no pty\n");
        return {};
    }
    CommPort comm(SerialDevice::createSystemDevice(), {});
    comm.SetDevicePath(pty.slavePath());
    comm.SetEmulateLineRate(true);
    comm.SetBaudrate(frame.baud);
    comm.SetDatabits(frame.dataBits);
    comm.SetParity(frame.parity);
    comm.SetStopbits(frame.stopBits);
    if (!comm.Open() || !comm.PacesLine()) {
        std::fprintf(stderr, "bench_linerate: %s: %s\n", qPrintable(pty.slavePath()),
                     qPrintable(comm.lastError()));
        return {};
    }

    const QByteArray out = Pattern(count, 1);
    const QByteArray in = Pattern(count, 2);
    QByteArray received;
    received.reserve(int(count));
    Clock::time_point lastRead{};
    QObject::connect(&comm, &CommPort::RxChar, [&](int n) {
        QByteArray block(n, '\0');
        const qint64 got = comm.ReadBuf(block.data(), n);
        if (got > 0) {
            received.append(block.constData(), int(got));
            lastRead = Clock::now();
        }
    });
    qint64 sent = 0;
    const auto writeMore = [&] {
        if (pieceBytes > 0) {
            const qint64 queued = comm.OutQueCount();
            if (queued <= 2 && sent < count)
                sent +=
                    comm.WriteBuf(out.constData() + sent, qMin(pieceBytes - queued, count - sent));
            return;
        }
        while (sent < count) {
            const qint64 room = qMin<qint64>(comm.WriteBufFree(), count - sent);
            if (room <= 0)
                return;
            sent += comm.WriteBuf(out.constData() + sent, room);
        }
    };
    QObject::connect(&comm, &CommPort::OutputDrained, writeMore);

    std::atomic<bool> stop{false};
    HostReader reader;
    HostWriter writer;
    const double cpuBefore = ThreadCpuSeconds();
    const Clock::time_point start = Clock::now();
    std::thread readerThread([&] { reader.run(pty.master(), count, stop); });
    std::thread writerThread([&] { writer.run(pty.master(), in, stop); });
    writeMore();

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const bool done = received.size() >= count && reader.received.size() >= count;
        if (done || Clock::now() - start > std::chrono::seconds(kLimitSeconds))
            QCoreApplication::quit();
    });
    poll.start(20);
    QCoreApplication::exec();
    const double cpu = ThreadCpuSeconds() - cpuBefore;
    const double wall = Seconds(Clock::now() - start);
    stop.store(true);
    readerThread.join();
    writerThread.join();
    comm.Close();

    const double expected = double(count) * frame.characterSeconds();
    const double cpuPercent = cpu / wall * 100.0;
    Row write{pieceBytes > 0 ? "write, 8-byte pieces" : "write",
              frame.name,
              count,
              expected,
              Seconds(reader.last - start),
              cpuPercent,
              reader.received == out};
    if (pieceBytes > 0)
        return {write};
    Row read{"read",     frame.name,    count, expected, Seconds(lastRead - writer.start),
             cpuPercent, received == in};
    return {write, read};
}

// kavro-cli punch --line-rate at 9600 8N1, a host reading the master. The punch obeys its host
// and writes in pieces of at most 8 bytes, or, with PunchIgnoresHost=1, writes whole lines.
Row RunPunch(qint64 programBytes, bool ignoresHost) {
    const Frame frame{9600, 8, SerialParity::None, 1, "9600 8N1"};
    Row row{ignoresHost ? "punch, whole lines" : "punch (kavro-cli)",
            frame.name,
            0,
            0,
            0,
            -1,
            false,
            0};
    QTemporaryDir dir;
    Pty pty;
    if (!dir.isValid() || !pty.ok())
        return row;
    // Lines of 34 characters and CR LF, as the window loads and kavro-cli punches them.
    QByteArray program;
    for (int i = 0; program.size() < programBytes; ++i)
        program += QStringLiteral("N%1 G01 X%2 Y%3 F1200")
                       .arg(i * 10, 6, 10, QLatin1Char('0'))
                       .arg(i % 1000, 5, 10, QLatin1Char('0'))
                       .arg((i * 7) % 1000, 5, 10, QLatin1Char('0'))
                       .toLatin1() +
                   "\r\n";
    const QString programPath = dir.filePath(QStringLiteral("part.nc"));
    const QString iniPath = dir.filePath(QStringLiteral("kavro.ini"));
    QFile programFile(programPath);
    QFile ini(iniPath);
    if (!programFile.open(QIODevice::WriteOnly) || !ini.open(QIODevice::WriteOnly))
        return row;
    programFile.write(program);
    programFile.close();
    ini.write("[Kavro]\nBaudRate=9600\nDataBits=8\nParity=None\nStopBits=1\nHandshake=None\n"
              "EndChar=#20\nFormatType=0\n");
    if (ignoresHost)
        ini.write("PunchIgnoresHost=1\n");
    ini.close();

    const std::string cli = kCliPath;
    const std::string programArg = programPath.toStdString();
    const std::string portArg = pty.slavePath().toStdString();
    const std::string iniArg = iniPath.toStdString();
    std::vector<const char*> argv = {cli.c_str(),     "punch", programArg.c_str(), "--port",
                                     portArg.c_str(), "--ini", iniArg.c_str(),     "--line-rate",
                                     "--quiet",       nullptr};
    std::atomic<bool> stop{false};
    HostReader reader;
    std::thread readerThread(
        [&] { reader.run(pty.master(), program.size() + 1, stop, kLimitSeconds * 1000); });
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    if (::posix_spawn(&pid, cli.c_str(), nullptr, nullptr, const_cast<char**>(argv.data()),
                      environ) != 0) {
        stop.store(true);
        readerThread.join();
        std::fprintf(stderr, "bench_linerate: cannot run %s\n", cli.c_str());
        return row;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double wall = Seconds(Clock::now() - start);
    stop.store(true);
    readerThread.join();

    // The line's time: from the first byte to the last one before the end character's pause (the
    // first gap of half a second or more). Bytes of the program that come only after that pause
    // waited through it in the pacing queue: the punch's pause before the end character blocks
    // the event loop, so nothing passes them on meanwhile; they are reported, not timed.
    Clock::time_point lastBeforePause = reader.first;
    qint64 beforePause = 0;
    for (const auto& [time, total] : reader.reads) {
        if (time - lastBeforePause >= std::chrono::milliseconds(500) && beforePause > 0)
            break;
        lastBeforePause = time;
        beforePause = total;
    }
    beforePause = qMin<qint64>(beforePause, program.size());
    row.heldThroughPause = program.size() - beforePause;
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    row.bytes = beforePause;
    row.expected = double(beforePause - 1) * frame.characterSeconds();
    row.measured = Seconds(lastBeforePause - reader.first);
    row.cpuPercent = cpu / wall * 100.0;
    row.exact = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                reader.received == program + QByteArray(1, '\x14');
    return row;
}

void PrintRow(const Row& r) {
    std::printf(
        "%-20s %-11s %8lld %11.3f %11.3f %+8.3f %%  %8s %6s %s\n", r.what.c_str(), r.frame.c_str(),
        static_cast<long long>(r.bytes), r.expected, r.measured, r.errorPercent(),
        r.cpuPercent < 0 ? "-" : QByteArray::number(r.cpuPercent, 'f', 2).append(" %").constData(),
        r.exact ? "yes" : "NO", r.pass() ? "PASS" : "FAIL");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool quick = args.contains(QStringLiteral("--quick"));
    const qsizetype only = args.indexOf(QStringLiteral("--only"));
    const QString part = only >= 0 ? args.value(only + 1) : QString();
    const qint64 scale = quick ? 10 : 1;

    std::printf("Line-rate emulation over a pty: time each direction needs against characters x "
                "bits / baud\n(target: within %.0f %%; CPU: the port's thread while both "
                "directions run, or kavro-cli's over its run)\n\n",
                kTargetErrorPercent);
    std::printf("%-20s %-11s %8s %11s %11s %10s  %8s %6s %s\n", "direction", "frame", "bytes",
                "expected s", "measured s", "error", "CPU", "exact", "target");
    bool allPass = true;
    if (part.isEmpty() || part == QLatin1String("duplex")) {
        const Frame frames[] = {{9600, 8, SerialParity::None, 1, "9600 8N1"},
                                {9600, 7, SerialParity::Even, 2, "9600 7E2"},
                                {115200, 8, SerialParity::None, 1, "115200 8N1"},
                                {115200, 7, SerialParity::Even, 2, "115200 7E2"}};
        for (const Frame& frame : frames) {
            const qint64 count = (frame.baud >= 115200 ? 200000 : 20000) / scale;
            const std::vector<Row> rows = RunDuplex(frame, count);
            allPass = allPass && rows.size() == 2;
            for (const Row& row : rows) {
                PrintRow(row);
                allPass = allPass && row.pass();
            }
        }
        for (const Frame& frame : {frames[0], frames[2]}) {
            const qint64 count = (frame.baud >= 115200 ? 200000 : 20000) / scale;
            const std::vector<Row> rows = RunDuplex(frame, count, 8);
            allPass = allPass && rows.size() == 1;
            for (const Row& row : rows) {
                PrintRow(row);
                allPass = allPass && row.pass();
            }
        }
    }
    if (part.isEmpty() || part == QLatin1String("punch")) {
        for (const bool ignoresHost : {false, true}) {
            const Row row = RunPunch(20000 / scale, ignoresHost);
            PrintRow(row);
            allPass = allPass && row.pass();
            if (row.heldThroughPause > 0)
                std::printf("  (the last %lld program bytes waited through the 1 s pause before "
                            "the end character: it blocks the event loop)\n",
                            static_cast<long long>(row.heldThroughPause));
        }
    }
    std::printf("\n%s\n", allPass ? "PASS" : "FAIL");
    return allPass ? 0 : 1;
}
