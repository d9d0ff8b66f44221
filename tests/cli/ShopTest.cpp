// kavro-cli shop: many controls in one process and one thread, each on a pty pair of its own (or
// a loopback TCP connection) with the host tool's core at the other end; the shop file's errors;
// how a shop ends.

#include "cli/CliFixture.h"

#include "cli/ShopConfig.h"
#include "device/serial/SerialDevice.h"
#include "runner/ExitCode.h"
#include "tape/ControlChars.h"
#include "tape/TapeCodes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTcpServer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr const char* kCodeNames[] = {"ASCII", "ISO", "EIA"};

// A section of a shop file.
QString Section(const QString& name, const QList<std::pair<QString, QString>>& keys) {
    QString text = QStringLiteral("[%1]\n").arg(name);
    for (const auto& [key, value] : keys)
        text += key + QLatin1Char('=') + value + QLatin1Char('\n');
    return text + QLatin1Char('\n');
}

// 115200 8N1, as the fixture's kavro.ini.
QList<std::pair<QString, QString>> LineKeys(const QString& handshake = QStringLiteral("Xon/Xoff"),
                                            int code = TapeAscii) {
    return {{QStringLiteral("BaudRate"), QStringLiteral("115200")},
            {QStringLiteral("DataBits"), QStringLiteral("8")},
            {QStringLiteral("Parity"), QStringLiteral("None")},
            {QStringLiteral("StopBits"), QStringLiteral("1")},
            {QStringLiteral("Handshake"), handshake},
            {QStringLiteral("FormatType"), QString::number(code)}};
}

// A host that sends a program several times, each after the DC1 of a READ. Between two sends it
// reads what the control sends until the DC1 that follows the DC4 of the RESET that ended the
// program: a DC1 that ended a hold-back (the control holds the host during a large block) may
// still be on its way when the program has gone, and taken for the next READ's the next
// program would start too early, into READ's purge. Each send has a host of its own, so
// nothing of the last one's flow control carries over.
class RepeatingHost {
public:
    RepeatingHost(DncPort& port, std::vector<QByteArray> lines, DncSendOptions options, int times)
        : m_port(port) {
        m_thread = std::thread([this, lines = std::move(lines), options, times] {
            for (int n = 0; n < times && !m_stop.load(); ++n) {
                DncSendOptions own = options;
                if (n > 0) {
                    if (!waitForNextRead(options.timeoutMs)) {
                        m_outcomes.push_back(DncOutcome::TimedOut);
                        return;
                    }
                    own.waitForDc1 = false; // it came
                }
                DncHost host(m_port);
                const DncOutcome outcome = host.send(lines, own);
                m_outcomes.push_back(outcome);
                if (outcome != DncOutcome::Sent)
                    return;
            }
        });
    }
    ~RepeatingHost() {
        m_stop.store(true);
        join();
    }
    void join() {
        if (m_thread.joinable())
            m_thread.join();
    }
    // After join().
    const std::vector<DncOutcome>& outcomes() const { return m_outcomes; }

private:
    bool waitForNextRead(int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        bool resetSeen = false;
        while (!m_stop.load() && std::chrono::steady_clock::now() < until) {
            unsigned char byte = 0;
            const ssize_t n = m_port.readSome(&byte, 1, 50);
            if (n < 0)
                return false;
            if (n == 1 && byte == ControlChar::DC4)
                resetSeen = true;
            else if (n == 1 && byte == ControlChar::DC1 && resetSeen)
                return true;
        }
        return false;
    }

    DncPort& m_port;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<DncOutcome> m_outcomes;
};

} // namespace

class ShopFixture : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("in")));
        // Every device the shop makes is counted: a shop file with an error makes none.
        makeDevice = [this] {
            ++devicesMade;
            return SerialDevice::createSystemDevice();
        };
    }

    // count more pty pairs, beside the fixture's own (COM7).
    void openPorts(int count) {
        for (int i = 0; i < count; ++i) {
            ports.push_back(std::make_unique<DncPort>());
            std::string error;
            ASSERT_TRUE(ports.back()->openPty(error)) << error;
        }
    }
    QString portPath(int i) const {
        return QString::fromStdString(ports.at(size_t(i))->slavePath());
    }

    QString writeShop(const QString& text) {
        const QString path = file(QStringLiteral("shop.ini"));
        EXPECT_TRUE(writeBytes(path, text.toUtf8()));
        return path;
    }
    QString inFolder() const { return file(QStringLiteral("in")); }

    // Everything the control sent that is still waiting on the master of port i.
    QByteArray pendingFromControl(int i) {
        QByteArray bytes;
        unsigned char buffer[4096];
        while (true) {
            const ssize_t n = ports.at(size_t(i))->readSome(buffer, sizeof buffer, 300);
            if (n <= 0)
                return bytes;
            bytes.append(reinterpret_cast<const char*>(buffer), n);
        }
    }

    // Runs the shop; stopWhen is asked every 20 ms while it runs, and true interrupts it as
    // Ctrl-C does.
    int runShop(const QStringList& arguments, std::function<bool()> stopWhen = {}) {
        return runCli(QStringList{QStringLiteral("shop")} + arguments,
                      [stopWhen](CliApplication& cli) {
                          if (!stopWhen)
                              return;
                          auto* poll = new QTimer(&cli);
                          QObject::connect(poll, &QTimer::timeout, &cli, [poll, stopWhen, &cli] {
                              if (!stopWhen())
                                  return;
                              poll->stop();
                              cli.interrupt();
                          });
                          poll->start(20);
                      });
    }

    static QJsonObject machineNamed(const QJsonObject& report, const QString& name) {
        for (const QJsonValue& m : report.value(QStringLiteral("machines")).toArray())
            if (m.toObject().value(QStringLiteral("machine")).toString() == name)
                return m.toObject();
        return {};
    }

    std::vector<std::unique_ptr<DncPort>> ports;
    int devicesMade = 0;
};

// Sixteen machines in ASCII, ISO and EIA, each host sending a program of its own twice: every
// program lands in its own file exactly, numbered from 1, and the report lists each machine.
TEST_F(ShopFixture, SixteenMachinesEachWriteEveryProgramTheirHostSent) {
    constexpr int kMachines = 16;
    constexpr int kTimes = 2;
    openPorts(kMachines);
    QString config;
    std::vector<QStringList> programs;
    std::vector<std::unique_ptr<RepeatingHost>> hosts;
    for (int i = 0; i < kMachines; ++i) {
        const int code = i % 3;
        const QString name = QStringLiteral("m%1").arg(i + 1, 2, 10, QLatin1Char('0'));
        config += Section(
            name,
            QList<std::pair<QString, QString>>{{QStringLiteral("Port"), portPath(i)},
                                               {QStringLiteral("Action"), QStringLiteral("read")},
                                               {QStringLiteral("Folder"), inFolder()}} +
                LineKeys(QStringLiteral("Xon/Xoff"), code));
        programs.push_back(programLines(20 + 7 * i, name.toUpper()));
        DncSendOptions options;
        options.waitForDc1 = true;
        options.endChar = endByte(code);
        options.timeoutMs = kLimitMs;
        hosts.push_back(std::make_unique<RepeatingHost>(
            *ports[size_t(i)],
            hostLines(programs.back(), code, code == TapeEia ? DncLineEnd::Lf : DncLineEnd::CrLf),
            options, kTimes));
    }
    const QString path = writeShop(config);
    const auto lastFile = [this](int i) {
        return QDir(inFolder())
            .filePath(QStringLiteral("m%1-%2.nc").arg(i + 1, 2, 10, QLatin1Char('0')).arg(kTimes));
    };

    const int exitCode =
        runShop({path, QStringLiteral("--report"), file(QStringLiteral("shop.json")),
                 QStringLiteral("--duration"), QStringLiteral("120")},
                [&] {
                    for (int i = 0; i < kMachines; ++i)
                        if (!QFile::exists(lastFile(i)))
                            return false;
                    return true;
                });

    EXPECT_EQ(exitCode, ExitCode::Done) << err.constData();
    EXPECT_EQ(devicesMade, kMachines);
    const QJsonObject report = readJson(file(QStringLiteral("shop.json")));
    EXPECT_EQ(report.value(QStringLiteral("command")).toString(), QStringLiteral("shop"));
    EXPECT_EQ(report.value(QStringLiteral("end")).toString(), QStringLiteral("interrupted"));
    EXPECT_EQ(report.value(QStringLiteral("machines")).toArray().size(), kMachines);
    for (int i = 0; i < kMachines; ++i) {
        hosts[size_t(i)]->join();
        const QString name = QStringLiteral("m%1").arg(i + 1, 2, 10, QLatin1Char('0'));
        SCOPED_TRACE(name.toStdString() + " in " + kCodeNames[i % 3]);
        EXPECT_EQ(hosts[size_t(i)]->outcomes(), std::vector<DncOutcome>(kTimes, DncOutcome::Sent));
        for (int n = 1; n <= kTimes; ++n)
            EXPECT_EQ(
                readBytes(QDir(inFolder()).filePath(QStringLiteral("%1-%2.nc").arg(name).arg(n))),
                crlfText(programs[size_t(i)]))
                << "program " << n;
        const QJsonObject machine = machineNamed(report, name);
        EXPECT_EQ(machine.value(QStringLiteral("programs")).toArray().size(), kTimes);
        EXPECT_EQ(machine.value(QStringLiteral("exitCode")).toInt(-1), 0);
        EXPECT_EQ(machine.value(QStringLiteral("received"))
                      .toObject()
                      .value(QStringLiteral("lines"))
                      .toInt(),
                  kTimes * programs[size_t(i)].size());
        // Standard output is no terminal: one line per event.
        EXPECT_TRUE(out.contains((name + QStringLiteral(": program 2 received")).toUtf8()));
    }
    EXPECT_TRUE(out.contains("shop started: 16 of 16 machines running")) << out.constData();
    EXPECT_FALSE(out.contains("\x1b[")) << "no redraws off a terminal";
}

// Sixteen machines behind device servers: each control connects to its host over loopback TCP
// (tcp:), and each host sends its program once the shop says every control is in READ (a DC1
// sent before the connection stood went nowhere). Every program lands in its file exactly.
TEST_F(ShopFixture, SixteenMachinesOverLoopbackTcpEachWriteTheirProgram) {
    constexpr int kMachines = 16;
    std::vector<std::unique_ptr<DncPort>> hostPorts;
    QString config;
    std::vector<QStringList> programs;
    for (int i = 0; i < kMachines; ++i) {
        hostPorts.push_back(std::make_unique<DncPort>());
        std::string error;
        ASSERT_TRUE(hostPorts.back()->listenTcp("127.0.0.1", 0, error)) << error;
        const int code = i % 3;
        const QString name = QStringLiteral("n%1").arg(i + 1, 2, 10, QLatin1Char('0'));
        config +=
            Section(name,
                    QList<std::pair<QString, QString>>{
                        {QStringLiteral("Port"),
                         QStringLiteral("tcp:127.0.0.1:%1").arg(hostPorts.back()->listeningPort())},
                        {QStringLiteral("Action"), QStringLiteral("read")},
                        {QStringLiteral("Folder"), inFolder()}} +
                        LineKeys(QStringLiteral("Xon/Xoff"), code));
        programs.push_back(programLines(200 + 37 * i, name.toUpper()));
    }
    std::atomic<bool> started{false};
    std::vector<std::thread> hosts;
    std::vector<DncOutcome> outcomes(kMachines, DncOutcome::TimedOut);
    for (int i = 0; i < kMachines; ++i) {
        const int code = i % 3;
        hosts.emplace_back(
            [&, i, code,
             lines = hostLines(programs[size_t(i)], code,
                               code == TapeEia ? DncLineEnd::Lf : DncLineEnd::CrLf)] {
                DncPort& port = *hostPorts[size_t(i)];
                std::string error;
                if (!port.acceptTcp(kLimitMs, error))
                    return;
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!started.load() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                DncSendOptions options;
                options.endChar = endByte(code);
                options.timeoutMs = kLimitMs;
                DncHost host(port);
                outcomes[size_t(i)] = host.send(lines, options);
            });
    }
    const QString path = writeShop(config);
    const auto fileOf = [this](int i) {
        return QDir(inFolder())
            .filePath(QStringLiteral("n%1-1.nc").arg(i + 1, 2, 10, QLatin1Char('0')));
    };

    const int exitCode = runShop({path, QStringLiteral("--duration"), QStringLiteral("120")}, [&] {
        if (out.contains("shop started"))
            started.store(true);
        for (int i = 0; i < kMachines; ++i)
            if (!QFile::exists(fileOf(i)))
                return false;
        return true;
    });
    started.store(true); // no host waits on after the shop
    for (std::thread& host : hosts)
        host.join();

    EXPECT_EQ(exitCode, ExitCode::Done) << err.constData();
    EXPECT_TRUE(out.contains("shop started: 16 of 16 machines running")) << out.constData();
    for (int i = 0; i < kMachines; ++i) {
        SCOPED_TRACE("machine " + std::to_string(i + 1) + " in " + kCodeNames[i % 3]);
        EXPECT_EQ(outcomes[size_t(i)], DncOutcome::Sent);
        EXPECT_EQ(readBytes(fileOf(i)), crlfText(programs[size_t(i)]));
    }
}

// Machines on listening network ports: the host that connects after the shop started gets its
// DC1 and its program is written; a port the system chose is named by its real address in the
// table and the report.
TEST_F(ShopFixture, ListeningMachinesGiveTheirDc1ToHostsThatComeLater) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    const QString config =
        Section(QStringLiteral("net"),
                QList<std::pair<QString, QString>>{
                    {QStringLiteral("Port"), QStringLiteral("tcp-listen:127.0.0.1:%1").arg(port)},
                    {QStringLiteral("Action"), QStringLiteral("read")},
                    {QStringLiteral("Folder"), inFolder()},
                    {QStringLiteral("IdleTimeout"), QStringLiteral("30")}} +
                    LineKeys()) +
        Section(QStringLiteral("chosen"),
                QList<std::pair<QString, QString>>{
                    {QStringLiteral("Port"), QStringLiteral("tcp-listen:0")},
                    {QStringLiteral("Action"), QStringLiteral("read")},
                    {QStringLiteral("Folder"), inFolder()}} +
                    LineKeys());
    const QStringList program = programLines(300, QStringLiteral("LATE HOST"));
    std::atomic<bool> started{false};
    DncOutcome outcome = DncOutcome::TimedOut;
    std::thread host([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!started.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        DncPort hostPort;
        std::string error;
        if (!hostPort.openTcp("127.0.0.1", port, error))
            return;
        DncSendOptions options;
        options.waitForDc1 = true;
        options.endChar = endByte(TapeAscii);
        options.timeoutMs = kLimitMs;
        DncHost dncHost(hostPort);
        outcome = dncHost.send(hostLines(program, TapeAscii), options);
    });
    const QString path = writeShop(config);
    const QString written = QDir(inFolder()).filePath(QStringLiteral("net-1.nc"));
    const QString report = file(QStringLiteral("shop.json"));
    const int exitCode = runShop({path, QStringLiteral("--report"), report,
                                  QStringLiteral("--duration"), QStringLiteral("120")},
                                 [&] {
                                     if (out.contains("shop started"))
                                         started.store(true);
                                     return QFile::exists(written);
                                 });
    started.store(true);
    host.join();

    EXPECT_EQ(exitCode, ExitCode::Done) << err.constData();
    EXPECT_EQ(outcome, DncOutcome::Sent);
    EXPECT_EQ(readBytes(written), crlfText(program));
    const QJsonObject json = readJson(report);
    EXPECT_EQ(machineNamed(json, QStringLiteral("net")).value(QStringLiteral("endpoint")),
              QStringLiteral("tcp-listen:127.0.0.1:%1").arg(port));
    const QString chosen =
        machineNamed(json, QStringLiteral("chosen")).value(QStringLiteral("endpoint")).toString();
    EXPECT_TRUE(chosen.startsWith(QStringLiteral("tcp-listen:")) && !chosen.endsWith(":0"))
        << chosen.toStdString();
    EXPECT_TRUE(out.contains(chosen.toUtf8())) << out.constData(); // the end table names it
}

// A machine's section takes kavro.ini's keys, EmulateLineRate among them; left out, it is off.
TEST_F(ShopFixture, EmulateLineRateIsAMachinesSetting) {
    openPorts(2);
    const QString config =
        Section(QStringLiteral("paced"),
                {{QStringLiteral("Port"), portPath(0)},
                 {QStringLiteral("Action"), QStringLiteral("read")},
                 {QStringLiteral("Folder"), inFolder()},
                 {QStringLiteral("EmulateLineRate"), QStringLiteral("1")}}) +
        Section(QStringLiteral("plain"), {{QStringLiteral("Port"), portPath(1)},
                                          {QStringLiteral("Action"), QStringLiteral("read")},
                                          {QStringLiteral("Folder"), inFolder()}});
    QString error;
    const std::optional<ShopConfig> shop =
        ShopConfig::load(writeShop(config), file(QStringLiteral("kavro.ini")), &error);
    ASSERT_TRUE(shop) << error.toStdString();
    ASSERT_EQ(shop->machines.size(), 2);
    EXPECT_TRUE(shop->machines.at(0).settings.emulateLineRate);
    EXPECT_FALSE(shop->machines.at(1).settings.emulateLineRate);
}

// Four machines punch at once: each host holds its punch with DC3 for a while (the program is
// larger than what a pty takes ahead), and every hold
// begins before the first one ends (machines that took turns would start the next punch only
// after the last one, hold included, had ended). Every host gets its program whole.
TEST_F(ShopFixture, PunchingMachinesHeldByTheirHostsPunchAtOnce) {
    constexpr int kMachines = 4;
    openPorts(kMachines);
    const QStringList program = programLines(5000, QStringLiteral("HELD"));
    const QString programFile = file(QStringLiteral("held.nc"));
    ASSERT_TRUE(writeBytes(programFile, crlfText(program)));
    QString config;
    for (int i = 0; i < kMachines; ++i)
        config += Section(
            QStringLiteral("m%1").arg(i + 1),
            QList<std::pair<QString, QString>>{{QStringLiteral("Port"), portPath(i)},
                                               {QStringLiteral("Action"), QStringLiteral("punch")},
                                               {QStringLiteral("File"), programFile}} +
                LineKeys());
    std::vector<std::unique_ptr<HostThread>> hosts;
    for (int i = 0; i < kMachines; ++i) {
        DncReceiveOptions options;
        options.endChars = {ControlChar::DC4};
        options.timeoutMs = kLimitMs;
        options.pauseAtBytes = 2000;
        options.pauseMs = 1500;
        hosts.push_back(std::make_unique<HostThread>(*ports.at(size_t(i))));
        hosts.back()->receive(options);
    }

    const int exitCode = runShop({writeShop(config)});
    for (const auto& host : hosts)
        host->join();

    EXPECT_EQ(exitCode, ExitCode::Done) << err.constData();
    std::chrono::steady_clock::time_point lastHoldBegun{};
    std::chrono::steady_clock::time_point firstHoldEnded =
        std::chrono::steady_clock::time_point::max();
    for (int i = 0; i < kMachines; ++i) {
        const HostThread& host = *hosts.at(size_t(i));
        EXPECT_EQ(host.received(), crlfText(program)) << "machine " << i + 1;
        const auto held = host.toControl();
        ASSERT_EQ(held.size(), 2u) << "machine " << i + 1 << ": one hold, DC3 then DC1";
        EXPECT_EQ(held.at(0).second, ControlChar::DC3);
        EXPECT_EQ(held.at(1).second, ControlChar::DC1);
        lastHoldBegun = std::max(lastHoldBegun, held.at(0).first);
        firstHoldEnded = std::min(firstHoldEnded, held.at(1).first);
    }
    EXPECT_LT(lastHoldBegun, firstHoldEnded) << "a machine waited for another's punch";
}

// Each shop file error names its section and key, is a usage error, and comes before any
// port is made or opened.
TEST_F(ShopFixture, ConfigErrorsNameSectionAndKeyBeforeAnyPortOpens) {
    openPorts(2);
    const QString a = portPath(0);
    const QString b = portPath(1);
    const QString program = file(QStringLiteral("part.nc"));
    ASSERT_TRUE(writeBytes(program, crlfText(programLines(3))));
    const QString in = inFolder();
    const QString link = file(QStringLiteral("port-link"));
    ASSERT_TRUE(QFile::link(a, link));
    const QString good =
        Section(QStringLiteral("good"), {{QStringLiteral("Port"), a},
                                         {QStringLiteral("Action"), QStringLiteral("read")},
                                         {QStringLiteral("Folder"), in}});
    struct Case {
        const char* name;
        QString config;
        QString message; // a part of the error
    };
    const QList<Case> cases = {
        {"missing port",
         good + Section(QStringLiteral("m2"), {{QStringLiteral("Action"), QStringLiteral("read")},
                                               {QStringLiteral("Folder"), in}}),
         QStringLiteral("[m2] Port: missing")},
        {"port that names nothing",
         Section(QStringLiteral("m1"), {{QStringLiteral("Port"), QStringLiteral("COM999")},
                                        {QStringLiteral("Action"), QStringLiteral("read")},
                                        {QStringLiteral("Folder"), in}}),
         QStringLiteral("[m1] Port: 'COM999' is not allowed")},
        {"unknown action",
         Section(QStringLiteral("m1"), {{QStringLiteral("Port"), a},
                                        {QStringLiteral("Action"), QStringLiteral("drill")}}),
         QStringLiteral("[m1] Action: 'drill' is not allowed; allowed: read, punch, soak")},
        {"missing action", Section(QStringLiteral("m1"), {{QStringLiteral("Port"), a}}),
         QStringLiteral("[m1] Action: missing")},
        {"idle limit that is no time",
         Section(QStringLiteral("m1"), {{QStringLiteral("Port"), a},
                                        {QStringLiteral("Action"), QStringLiteral("read")},
                                        {QStringLiteral("Folder"), in},
                                        {QStringLiteral("IdleTimeout"), QStringLiteral("soon")}}),
         QStringLiteral("[m1] IdleTimeout: 'soon' is not allowed; allowed: seconds, 0 for none")},
        {"unknown key",
         good + Section(QStringLiteral("m2"), {{QStringLiteral("Port"), b},
                                               {QStringLiteral("Action"), QStringLiteral("read")},
                                               {QStringLiteral("Folder"), in},
                                               {QStringLiteral("Baud"), QStringLiteral("9600")}}),
         QStringLiteral("[m2] Baud: unknown key")},
        {"CommPort for Port",
         Section(QStringLiteral("m1"), {{QStringLiteral("CommPort"), QStringLiteral("7")},
                                        {QStringLiteral("Action"), QStringLiteral("read")},
                                        {QStringLiteral("Folder"), in}}),
         QStringLiteral("[m1] CommPort: a machine's port is Port=")},
        {"value outside its list",
         Section(QStringLiteral("m1"), {{QStringLiteral("Port"), a},
                                        {QStringLiteral("Action"), QStringLiteral("read")},
                                        {QStringLiteral("Folder"), in},
                                        {QStringLiteral("BaudRate"), QStringLiteral("1234")}}),
         QStringLiteral("[m1] BaudRate: '1234' is not allowed; allowed: 1200")},
        {"two machines on one path",
         good + Section(QStringLiteral("m2"), {{QStringLiteral("Port"), a},
                                               {QStringLiteral("Action"), QStringLiteral("punch")},
                                               {QStringLiteral("File"), program}}),
         QStringLiteral("[m2] Port: '%1' is the port of [good] as well").arg(a)},
        // COM7 is the fixture's pty through kavro.ini's [Ports].
        {"one port by number and by path",
         Section(QStringLiteral("m1"), {{QStringLiteral("Port"), QStringLiteral("COM7")},
                                        {QStringLiteral("Action"), QStringLiteral("read")},
                                        {QStringLiteral("Folder"), in}}) +
             Section(QStringLiteral("m2"), {{QStringLiteral("Port"), slavePath()},
                                            {QStringLiteral("Action"), QStringLiteral("read")},
                                            {QStringLiteral("Folder"), in}}),
         QStringLiteral("[m2] Port: '%1' is the port of [m1] as well").arg(slavePath())},
        {"one port through a link",
         good + Section(QStringLiteral("m2"), {{QStringLiteral("Port"), link},
                                               {QStringLiteral("Action"), QStringLiteral("read")},
                                               {QStringLiteral("Folder"), in}}),
         QStringLiteral("[m2] Port: '%1' is the port of [good] as well").arg(link)},
        {"unreadable program file",
         good + Section(QStringLiteral("m2"),
                        {{QStringLiteral("Port"), b},
                         {QStringLiteral("Action"), QStringLiteral("punch")},
                         {QStringLiteral("File"), file(QStringLiteral("none.nc"))}}),
         QStringLiteral("[m2] File: %1: no such file").arg(file(QStringLiteral("none.nc")))},
        {"missing reference",
         Section(QStringLiteral("m1"),
                 {{QStringLiteral("Port"), a}, {QStringLiteral("Action"), QStringLiteral("soak")}}),
         QStringLiteral("[m1] Reference: missing")},
        {"folder that is none",
         Section(QStringLiteral("m1"), {{QStringLiteral("Port"), a},
                                        {QStringLiteral("Action"), QStringLiteral("read")},
                                        {QStringLiteral("Folder"), program}}),
         QStringLiteral("[m1] Folder: %1 is no folder").arg(program)},
        {"another action's key",
         Section(QStringLiteral("m1"), {{QStringLiteral("Port"), a},
                                        {QStringLiteral("Action"), QStringLiteral("punch")},
                                        {QStringLiteral("File"), program},
                                        {QStringLiteral("Folder"), in}}),
         QStringLiteral("[m1] Folder: not a key of Action=punch")},
        {"one listening port spelt two ways",
         Section(QStringLiteral("m1"), {{QStringLiteral("Port"), QStringLiteral("tcp-listen:4180")},
                                        {QStringLiteral("Action"), QStringLiteral("read")},
                                        {QStringLiteral("Folder"), in}}) +
             Section(QStringLiteral("m2"),
                     {{QStringLiteral("Port"), QStringLiteral("rfc2217-listen:0.0.0.0:4180")},
                      {QStringLiteral("Action"), QStringLiteral("read")},
                      {QStringLiteral("Folder"), in}}),
         QStringLiteral("[m2] Port: 'rfc2217-listen:0.0.0.0:4180' is the port of [m1] as well")},
        {"a value out of its range",
         Section(QStringLiteral("m1"), {{QStringLiteral("Port"), a},
                                        {QStringLiteral("Action"), QStringLiteral("read")},
                                        {QStringLiteral("Folder"), in},
                                        {QStringLiteral("MaxProgramMB"), QStringLiteral("-5")}}),
         QStringLiteral("[m1] MaxProgramMB: '-5' is not allowed; allowed: a whole number from 1 "
                        "to 1048576")},
        {"a machine twice", good + good, QStringLiteral("[good]: the section comes twice")},
        {"no machine", QStringLiteral("; nothing\n"), QStringLiteral("no machine in it")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeShop(c.config);
        devicesMade = 0;
        EXPECT_EQ(runShop({path}), ExitCode::Usage);
        EXPECT_TRUE(err.contains(c.message.toLocal8Bit())) << err.constData();
        EXPECT_TRUE(err.contains("Try 'kavro-cli shop --help'.")) << err.constData();
        EXPECT_EQ(devicesMade, 0);
    }
    // A shop file that is not there at all.
    EXPECT_EQ(runShop({file(QStringLiteral("missing.ini"))}), ExitCode::Usage);
    EXPECT_TRUE(err.contains("missing.ini: no such file")) << err.constData();
}

// However the shop ends -- Ctrl-C or --duration -- every control gets RESET: each host sees
// what its handshake sends for it (after READ's DC1 where there is one; after the whole punch
// and its end character), and the report lists every machine.
class ShopEnd : public ShopFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(ShopEnd, EveryControlIsResetAndReported) {
    const bool byDuration = GetParam();
    openPorts(5);
    const QStringList punched = programLines(4, QStringLiteral("PUNCH"));
    const QString program = file(QStringLiteral("part.nc"));
    ASSERT_TRUE(writeBytes(program, crlfText(punched)));
    struct Machine {
        QString name;
        QString handshake;
        QList<std::pair<QString, QString>> actionKeys;
        QByteArray expected; // what the host sees from the control
    };
    const QByteArray dc1(1, char(ControlChar::DC1));
    const QByteArray dc3(1, char(ControlChar::DC3));
    const QByteArray dc4(1, char(ControlChar::DC4));
    const QList<Machine> machines = {
        {QStringLiteral("read-xon"),
         QStringLiteral("Xon/Xoff"),
         {{QStringLiteral("Action"), QStringLiteral("read")},
          {QStringLiteral("Folder"), inFolder()}},
         dc1 + dc4 + dc3},
        {QStringLiteral("read-rts"),
         QStringLiteral("CTS/RTS"),
         {{QStringLiteral("Action"), QStringLiteral("read")},
          {QStringLiteral("Folder"), inFolder()}},
         dc3},
        {QStringLiteral("read-none"),
         QStringLiteral("None"),
         {{QStringLiteral("Action"), QStringLiteral("read")},
          {QStringLiteral("Folder"), inFolder()}},
         dc3},
        {QStringLiteral("soak"),
         QStringLiteral("Xon/Xoff"),
         {{QStringLiteral("Action"), QStringLiteral("soak")},
          {QStringLiteral("Reference"), program}},
         dc1 + dc4 + dc3},
        {QStringLiteral("punch"),
         QStringLiteral("Xon/Xoff"),
         {{QStringLiteral("Action"), QStringLiteral("punch")}, {QStringLiteral("File"), program}},
         crlfText(punched) + dc4 + dc4 + dc3},
    };
    QString config;
    for (int i = 0; i < machines.size(); ++i)
        config +=
            Section(machines[i].name,
                    QList<std::pair<QString, QString>>{{QStringLiteral("Port"), portPath(i)}} +
                        machines[i].actionKeys + LineKeys(machines[i].handshake));
    const QString path = writeShop(config);
    QStringList arguments{path, QStringLiteral("--report"), file(QStringLiteral("shop.json"))};
    std::function<bool()> stopWhen;
    if (byDuration)
        arguments += {QStringLiteral("--duration"), QStringLiteral("5s")}; // the punch takes ~1 s
    else
        stopWhen = [this] { return out.contains("punch: punch finished"); };

    EXPECT_EQ(runShop(arguments, stopWhen), ExitCode::Done) << err.constData();

    const QJsonObject report = readJson(file(QStringLiteral("shop.json")));
    EXPECT_EQ(report.value(QStringLiteral("end")).toString(),
              byDuration ? QStringLiteral("duration reached") : QStringLiteral("interrupted"));
    EXPECT_EQ(report.value(QStringLiteral("machines")).toArray().size(), machines.size());
    for (int i = 0; i < machines.size(); ++i) {
        SCOPED_TRACE(machines[i].name.toStdString());
        EXPECT_EQ(pendingFromControl(i).toHex(' '), machines[i].expected.toHex(' '));
        const QJsonObject machine = machineNamed(report, machines[i].name);
        EXPECT_EQ(machine.value(QStringLiteral("exitCode")).toInt(-1), 0);
        EXPECT_EQ(machine.value(QStringLiteral("end")).toString(), i == machines.size() - 1
                                                                       ? QStringLiteral("completed")
                                                                       : QStringLiteral("stopped"));
    }
}

INSTANTIATE_TEST_SUITE_P(ByCtrlCOrDuration, ShopEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Duration") : std::string("Interrupt");
                         });

// A machine that fails does not stop the others, and sets the exit code: a mismatch in a soak
// is 1, a port lost on top of it is 3 (the port outranks). Each failure is an event line and
// is in the report.
class ShopFailure : public ShopFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(ShopFailure, FailedMachinesSetTheExitCode) {
    const bool alsoLost = GetParam();
    openPorts(2);
    const QStringList reference = programLines(6, QStringLiteral("SOAK"));
    QStringList sent = reference;
    sent[4] = QStringLiteral("N000002 G01 X99.999 Y-45.456 F1200"); // one line differs
    const QString referenceFile = file(QStringLiteral("ref.nc"));
    ASSERT_TRUE(writeBytes(referenceFile, crlfText(reference)));
    const QString config =
        Section(
            QStringLiteral("soak"),
            QList<std::pair<QString, QString>>{{QStringLiteral("Port"), portPath(0)},
                                               {QStringLiteral("Action"), QStringLiteral("soak")},
                                               {QStringLiteral("Reference"), referenceFile}} +
                LineKeys()) +
        Section(
            QStringLiteral("reader"),
            QList<std::pair<QString, QString>>{{QStringLiteral("Port"), portPath(1)},
                                               {QStringLiteral("Action"), QStringLiteral("read")},
                                               {QStringLiteral("Folder"), inFolder()}} +
                LineKeys());
    DncSendOptions options;
    options.waitForDc1 = true;
    options.endChar = ControlChar::DC4;
    options.timeoutMs = kLimitMs;
    HostThread soakHost(*ports[0]);
    soakHost.send(hostLines(sent, TapeAscii), options);
    HostThread readHost(*ports[1]);
    const QStringList partial = programLines(3, QStringLiteral("CUT"));
    if (alsoLost) {
        DncSendOptions cut = options;
        cut.endChar.reset();
        readHost.sendAndHangUp(hostLines(partial, TapeAscii), cut);
    }

    const int exitCode =
        runShop({writeShop(config), QStringLiteral("--report"), file(QStringLiteral("shop.json")),
                 QStringLiteral("--duration"), QStringLiteral("300")},
                [this, alsoLost] {
                    return out.contains("soak: cycle 1 received") &&
                           (!alsoLost || out.contains("reader: port lost"));
                });

    EXPECT_EQ(exitCode, alsoLost ? ExitCode::Port : ExitCode::NotAsAsked) << err.constData();
    EXPECT_TRUE(out.contains("soak: mismatch in cycle 1: 4:N000002 G01 X99.999"))
        << out.constData();
    const QJsonObject report = readJson(file(QStringLiteral("shop.json")));
    EXPECT_EQ(report.value(QStringLiteral("exitCode")).toInt(), exitCode);
    const QJsonObject soak = machineNamed(report, QStringLiteral("soak"));
    EXPECT_EQ(soak.value(QStringLiteral("exitCode")).toInt(), ExitCode::NotAsAsked);
    EXPECT_EQ(soak.value(QStringLiteral("mismatches")).toInt(), 1);
    const QJsonObject reader = machineNamed(report, QStringLiteral("reader"));
    EXPECT_EQ(reader.value(QStringLiteral("exitCode")).toInt(),
              alsoLost ? ExitCode::Port : ExitCode::Done);
    if (alsoLost) {
        EXPECT_EQ(reader.value(QStringLiteral("end")).toString(), QStringLiteral("port lost"));
        // What came before the hang-up (the kernel may drop the rest when the line goes).
        EXPECT_LE(reader.value(QStringLiteral("received"))
                      .toObject()
                      .value(QStringLiteral("lines"))
                      .toInt(),
                  partial.size());
    }
}

INSTANTIATE_TEST_SUITE_P(MismatchAndLostPort, ShopFailure, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("MismatchAndLostPort")
                                               : std::string("Mismatch");
                         });

// On a terminal the machines show as a table redrawn in place, with no event lines between.
TEST_F(ShopFixture, TerminalShowsATableRedrawnInPlace) {
    openPorts(1);
    outIsTerminal = true;
    const QString config = Section(
        QStringLiteral("mill"),
        QList<std::pair<QString, QString>>{{QStringLiteral("Port"), portPath(0)},
                                           {QStringLiteral("Action"), QStringLiteral("read")},
                                           {QStringLiteral("Folder"), inFolder()}} +
            LineKeys());
    DncSendOptions options;
    options.waitForDc1 = true;
    options.endChar = ControlChar::DC4;
    options.timeoutMs = kLimitMs;
    HostThread hostThread(*ports[0]);
    hostThread.send(hostLines(programLines(5), TapeAscii), options);

    EXPECT_EQ(runShop({writeShop(config)},
                      [this] {
                          return QFile::exists(
                              QDir(inFolder()).filePath(QStringLiteral("mill-1.nc")));
                      }),
              ExitCode::Done)
        << err.constData();

    // Two lines a table: drawn, then redrawn over itself (cursor up two lines) at least at the end.
    EXPECT_TRUE(out.startsWith("\rMACHINE")) << out.constData();
    EXPECT_TRUE(out.contains("\x1b[2A\rMACHINE")) << out.constData();
    EXPECT_FALSE(out.contains("mill: program 1 received")) << out.constData();
    const QByteArray lastTable = out.mid(out.lastIndexOf("\rMACHINE"));
    EXPECT_TRUE(lastTable.contains("\rmill ")) << lastTable.constData();
    EXPECT_TRUE(lastTable.contains("stopped (1 received)")) << lastTable.constData();
}

// A name the shop makes itself is never followed where a link leads: the file the link names is
// left alone, the link stays, and the program goes to a fallback file the event and the report
// name; the machine has failed. FailOn=parity fails a machine whose host sent bytes of the wrong
// parity (ASCII where ISO with 8 data bits is read).
TEST_F(ShopFixture, LinkInTheFolderIsNotFollowedAndFailOnFailsTheMachine) {
    openPorts(2);
    ASSERT_TRUE(QDir().mkpath(inFolder()));
    const QString victim = file(QStringLiteral("victim.nc"));
    ASSERT_TRUE(writeBytes(victim, "keep me\r\n"));
    const QString link = QDir(inFolder()).filePath(QStringLiteral("linked-1.nc"));
    ASSERT_TRUE(QFile::link(victim, link));
    qputenv("XDG_STATE_HOME", QFile::encodeName(file(QStringLiteral("state"))));
    const QString config =
        Section(QStringLiteral("linked"), {{QStringLiteral("Port"), portPath(0)},
                                           {QStringLiteral("Action"), QStringLiteral("read")},
                                           {QStringLiteral("Folder"), inFolder()}}) +
        Section(QStringLiteral("parity"), {{QStringLiteral("Port"), portPath(1)},
                                           {QStringLiteral("Action"), QStringLiteral("read")},
                                           {QStringLiteral("Folder"), inFolder()},
                                           {QStringLiteral("FormatType"), QStringLiteral("1")},
                                           {QStringLiteral("DataBits"), QStringLiteral("8")},
                                           {QStringLiteral("FailOn"), QStringLiteral("parity")}});
    const QStringList program = programLines(8, QStringLiteral("LINK"));
    DncSendOptions options;
    options.waitForDc1 = true;
    options.endChar = ControlChar::DC4;
    options.timeoutMs = kLimitMs;
    HostThread linkHost(*ports[0]);
    linkHost.send(hostLines(program, TapeAscii), options);
    HostThread parityHost(*ports[1]);
    parityHost.send(hostLines(program, TapeAscii), options);

    const int exitCode =
        runShop({writeShop(config), QStringLiteral("--report"), file(QStringLiteral("shop.json")),
                 QStringLiteral("--duration"), QStringLiteral("300")},
                [this] {
                    return out.contains("linked: program 1 could not be written") &&
                           out.contains("parity: failed on ");
                });
    linkHost.join();
    parityHost.join();

    EXPECT_EQ(exitCode, ExitCode::NotAsAsked) << out.constData();
    EXPECT_EQ(readBytes(victim), QByteArray("keep me\r\n"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    const QStringList saved = QDir(file(QStringLiteral("state/kavro"))).entryList(QDir::Files);
    ASSERT_EQ(saved.size(), 1) << out.constData();
    const QString fallback = file(QStringLiteral("state/kavro/")) + saved.first();
    EXPECT_EQ(readBytes(fallback), crlfText(program));
    EXPECT_TRUE(out.contains(QStringLiteral("is a symbolic link, which is not followed; it was "
                                            "written to %1 instead")
                                 .arg(fallback)
                                 .toUtf8()))
        << out.constData();
    const QJsonObject report = readJson(file(QStringLiteral("shop.json")));
    const QJsonObject linked = machineNamed(report, QStringLiteral("linked"));
    EXPECT_EQ(linked.value(QStringLiteral("exitCode")).toInt(), ExitCode::NotAsAsked);
    const QJsonObject first = linked.value(QStringLiteral("programs")).toArray().at(0).toObject();
    EXPECT_TRUE(first.value(QStringLiteral("file")).isNull());
    EXPECT_EQ(first.value(QStringLiteral("fallbackFile")).toString(), fallback);
    const QJsonObject parity = machineNamed(report, QStringLiteral("parity"));
    EXPECT_EQ(parity.value(QStringLiteral("exitCode")).toInt(), ExitCode::NotAsAsked);
    EXPECT_TRUE(parity.value(QStringLiteral("message"))
                    .toString()
                    .startsWith(QStringLiteral("failed on ")));
    // The parity machine's program itself is written: FailOn judges, it does not drop.
    EXPECT_EQ(readBytes(QDir(inFolder()).filePath(QStringLiteral("parity-1.nc"))),
              crlfText(program));
}
