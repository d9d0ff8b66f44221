#pragma once

#include "DncHost.h"
#include "DncPort.h"
#include "DncProgram.h"

#include "cli/CliApplication.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// The DNC host tool's core in a thread of its own, on the master side of a pty pair: it sends
// or receives while kavro-cli runs on the test's thread, and records every byte it got from the
// control while sending.
class HostThread {
public:
    explicit HostThread(DncPort& port);
    ~HostThread(); // stops and joins
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    // Sends the program `times` times, each send with options (e.g. after READ's DC1). With
    // afterRelease the first send waits for release() (for handshakes without a DC1).
    void send(std::vector<QByteArray> lines, DncSendOptions options, int times = 1,
              bool afterRelease = false);
    void receive(DncReceiveOptions options);
    // Sends lines, then closes the host's end of the pty pair: the control's port vanishes.
    void sendAndHangUp(std::vector<QByteArray> lines, DncSendOptions options);
    void release() { m_released.store(true); }
    void join();

    std::vector<DncOutcome> outcomes() const;
    QByteArray received() const; // receive: the program bytes
    // receive with a pause: the bytes that came after the host's DC3 went out (after join()).
    qint64 bytesAfterPause() const { return m_host.bytesAfterPause(); }
    QByteArray fromControl() const; // every byte the control sent while the host sent
    // The control bytes the host sent (DC1, DC3 ...), each with the moment it went out.
    using TimedByte = std::pair<std::chrono::steady_clock::time_point, unsigned char>;
    std::vector<TimedByte> toControl() const;

private:
    void start(std::function<void()> body);

    DncPort& m_port;
    DncHost m_host;
    std::thread m_thread;
    std::atomic<bool> m_released{false};
    mutable std::mutex m_mutex;
    std::vector<DncOutcome> m_outcomes;
    QByteArray m_received;
    QByteArray m_fromControl;
    std::vector<TimedByte> m_toControl;
};

// kavro-cli run in-process against a pty pair mapped to COM7 through [Ports], with a user files
// folder of its own that holds kavro.ini: 115200 8N1, Xon/Xoff, ASCII, end character #20,
// CommPort 7 (the tests name the rest on the command line).
class CliFixture : public ::testing::Test {
protected:
    static constexpr int kPortNumber = 7;
    static constexpr int kLimitMs = 60000; // generous: the machine may be busy

    void SetUp() override;

    // kavro.ini in the user files folder (or at path): [Ports] COM7=<slave>, then [Kavro] with
    // the given keys over the fixture's.
    void writeSettings(const QList<std::pair<QString, QString>>& keys = {},
                       const QString& path = QString());
    QString userFiles() const { return dir.path() + QLatin1Char('/'); }
    QString file(const QString& name) const { return dir.filePath(name); }
    QString slavePath() const { return QString::fromStdString(host.slavePath()); }

    // Runs kavro-cli with these arguments (no program name); out and err receive its output.
    // prepare runs on the application before it starts (to connect to its signals).
    int runCli(const QStringList& arguments,
               const std::function<void(CliApplication&)>& prepare = {});
    static QJsonObject readJson(const QString& path);
    static QByteArray readBytes(const QString& path);
    static bool writeBytes(const QString& path, const QByteArray& bytes);

    // "%", "O1234 (<tag>)", count numbered lines, "M30", "%".
    static QStringList programLines(int count, const QString& tag = QStringLiteral("PTY"));
    // The lines as the host sends them: each with its line end, in the tape code.
    static std::vector<QByteArray> hostLines(const QStringList& lines, int code,
                                             DncLineEnd lineEnd = DncLineEnd::CrLf);
    // The lines as kavro-cli writes them: each followed by CR LF.
    static QByteArray crlfText(const QStringList& lines);
    static unsigned char endByte(int code); // DC4 in the tape code, as a host sends it

    QTemporaryDir dir;
    DncPort host;
    QByteArray out;
    QByteArray err;
    bool errIsTerminal = false;
    bool outIsTerminal = false;
    std::function<std::unique_ptr<SerialDevice>()> makeDevice; // empty: the system's
};
