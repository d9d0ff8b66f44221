// The real kavro-cli on network ports, as child processes, against hosts that come late, leave
// early, never come, or sit behind a device server that dies: nothing written is lost unseen,
// nothing is reported as success that was not, and every host that waits for its DC1 gets it.

#include "cli/CliFixture.h"

#include "config/Settings.h"
#include "network/ScriptHost.h"
#include "network/Ser2netServer.h"
#include "runner/ExitCode.h"
#include "tape/ControlChars.h"
#include "tape/TapeCodes.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

namespace {

const QString kCliPath = QStringLiteral(KAVRO_CLI_PATH);
constexpr int kWaitMs = 60000; // generous: the machine may be busy

quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// kavro-cli as a child process, with what it wrote on standard error gathered as it comes.
class CliChild {
public:
    CliChild(const QStringList& arguments) {
        m_process.start(kCliPath, arguments);
        m_process.waitForStarted(kWaitMs);
    }
    ~CliChild() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    CliChild(const CliChild&) = delete;
    CliChild& operator=(const CliChild&) = delete;

    // Waits until standard error holds text (or the program ended).
    bool waitForErr(const QString& text, int limitMs = kWaitMs) {
        const QDeadlineTimer deadline(limitMs);
        while (!deadline.hasExpired()) {
            m_err += m_process.readAllStandardError();
            if (QString::fromLocal8Bit(m_err).contains(text))
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(50);
        }
        return false;
    }
    // The exit code once it ended (-1: it did not, or crashed).
    int finish(int limitMs = kWaitMs) {
        const bool ended =
            m_process.state() == QProcess::NotRunning || m_process.waitForFinished(limitMs);
        m_err += m_process.readAllStandardError();
        if (!ended || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }
    QString err() const { return QString::fromLocal8Bit(m_err); }

private:
    QProcess m_process;
    QByteArray m_err;
};

} // namespace

class NetworkCli : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(file(QStringLiteral("config"))));
        program = programLines(300, QStringLiteral("NETWORK"));
        ASSERT_TRUE(writeBytes(file(QStringLiteral("part.nc")), crlfText(program)));
    }

    QStringList cliArguments(const QString& command, const QString& port,
                             const QStringList& more) const {
        return QStringList{command, QStringLiteral("--ini"), SettingsFilePath(userFiles()),
                           QStringLiteral("--port"), port} +
               more;
    }
    // What a punch of part.nc puts on the wire: each line with CR LF, then DC4.
    QByteArray punched() const { return crlfText(program) + char(ControlChar::DC4); }

    QStringList program;
};

// PUNCH on a listening port with nobody there writes nothing: it waits, says so, and starts for
// the host that comes later, which gets every byte; nothing is counted as lost.
TEST_F(NetworkCli, PunchWaitsForAHostThatComesLater) {
    const quint16 port = FreePort();
    const QString address = QStringLiteral("tcp-listen:127.0.0.1:%1").arg(port);
    CliChild cli(cliArguments(QStringLiteral("punch"), address,
                              {file(QStringLiteral("part.nc")), QStringLiteral("--timeout"),
                               QStringLiteral("60"), QStringLiteral("--report"),
                               file(QStringLiteral("r.json"))}));
    ASSERT_TRUE(cli.waitForErr(QStringLiteral("waiting for a host on ") + address))
        << cli.err().toStdString();
    std::string error;
    ASSERT_TRUE(host.openTcp("127.0.0.1", port, error)) << error;
    HostThread receiver(host);
    DncReceiveOptions options;
    options.timeoutMs = kWaitMs;
    receiver.receive(options);
    receiver.join();
    EXPECT_EQ(cli.finish(), ExitCode::Done) << cli.err().toStdString();
    EXPECT_EQ(receiver.outcomes(), std::vector<DncOutcome>{DncOutcome::EndCharacter});
    EXPECT_EQ(receiver.received(), crlfText(program)); // up to its end character
    const QJsonObject report = readJson(file(QStringLiteral("r.json")));
    EXPECT_EQ(report.value(QStringLiteral("lost")).toInteger(-1), 0);
    EXPECT_EQ(report.value(QStringLiteral("endpoint")).toString(), address);
    EXPECT_EQ(report.value(QStringLiteral("end")).toString(), QStringLiteral("completed"));
}

// A punch nobody takes times out (the wait counts), with nothing lost: RESET's signals are not
// written into a connection that is not there.
TEST_F(NetworkCli, PunchWithNobodyThereTimesOutWithNothingLost) {
    const QString address = QStringLiteral("rfc2217-listen:127.0.0.1:%1").arg(FreePort());
    CliChild cli(cliArguments(QStringLiteral("punch"), address,
                              {file(QStringLiteral("part.nc")), QStringLiteral("--timeout"),
                               QStringLiteral("2"), QStringLiteral("--report"),
                               file(QStringLiteral("r.json"))}));
    EXPECT_EQ(cli.finish(), ExitCode::TimedOut) << cli.err().toStdString();
    EXPECT_TRUE(cli.err().contains(QStringLiteral("waiting for a host on ") + address))
        << cli.err().toStdString();
    const QJsonObject report = readJson(file(QStringLiteral("r.json")));
    EXPECT_EQ(report.value(QStringLiteral("lost")).toInteger(-1), 0);
    EXPECT_EQ(report.value(QStringLiteral("sent")).toObject().value(QStringLiteral("bytes")), 0);
}

// READ armed before any host: the host that connects later and waits for its DC1 gets it, and
// its program arrives exactly.
TEST_F(NetworkCli, ReadSendsItsDc1ToTheHostThatConnectsLater) {
    const quint16 port = FreePort();
    CliChild cli(cliArguments(QStringLiteral("read"),
                              QStringLiteral("tcp-listen:127.0.0.1:%1").arg(port),
                              {QStringLiteral("-o"), file(QStringLiteral("got.nc")),
                               QStringLiteral("--timeout"), QStringLiteral("60")}));
    ASSERT_TRUE(cli.waitForErr(QStringLiteral("waiting for a host"))) << cli.err().toStdString();
    std::string error;
    ASSERT_TRUE(host.openTcp("127.0.0.1", port, error)) << error;
    HostThread sender(host);
    DncSendOptions options;
    options.waitForDc1 = true;
    options.endChar = ControlChar::DC4;
    options.timeoutMs = kWaitMs;
    sender.send(hostLines(program, TapeAscii), options);
    sender.join();
    EXPECT_EQ(sender.outcomes(), std::vector<DncOutcome>{DncOutcome::Sent});
    EXPECT_TRUE(sender.fromControl().startsWith(char(ControlChar::DC1)));
    EXPECT_EQ(cli.finish(), ExitCode::Done) << cli.err().toStdString();
    EXPECT_EQ(readBytes(file(QStringLiteral("got.nc"))), crlfText(program));
}

// pyserial's RFC 2217 client asks for 4800 8N1 with Xon/Xoff: the punch starts only once it has
// opened its port, reaches it byte for byte, and the report and summary name its request.
TEST_F(NetworkCli, PyserialRfc2217ClientReceivesAPunchExactly) {
    const QString python = ScriptHost::python(QStringLiteral("serial"));
    if (python.isEmpty())
        GTEST_SKIP() << "pyserial (python3-serial) is not installed";
    const quint16 port = FreePort();
    CliChild cli(cliArguments(
        QStringLiteral("punch"), QStringLiteral("rfc2217-listen:127.0.0.1:%1").arg(port),
        {file(QStringLiteral("part.nc")), QStringLiteral("--timeout"), QStringLiteral("60"),
         QStringLiteral("--report"), file(QStringLiteral("r.json"))}));
    ASSERT_TRUE(cli.waitForErr(QStringLiteral("waiting for a host"))) << cli.err().toStdString();
    ScriptHost receiver;
    ASSERT_TRUE(receiver.start(python, {QStringLiteral("pyserial-receive"), QString::number(port),
                                        QStringLiteral("4800"), file(QStringLiteral("got.bin"))}));
    EXPECT_EQ(receiver.waitForExit(kWaitMs), 0) << receiver.output().toStdString();
    EXPECT_EQ(cli.finish(), ExitCode::Done) << cli.err().toStdString();
    EXPECT_EQ(readBytes(file(QStringLiteral("got.bin"))), punched());
    const QJsonObject report = readJson(file(QStringLiteral("r.json")));
    EXPECT_EQ(report.value(QStringLiteral("peerRequest")).toString(),
              QStringLiteral("host asked 4800 8N1, Xon/Xoff"));
    EXPECT_EQ(report.value(QStringLiteral("lost")).toInteger(-1), 0);
    EXPECT_TRUE(cli.err().contains(QStringLiteral("; host asked 4800 8N1, Xon/Xoff")))
        << cli.err().toStdString();
}

// A device server that dies in the middle of a punch (SIGKILL, its tty unread so the bytes pile
// up): the punch fails with exit code 3, and the bytes that never arrived are counted and named,
// raw (tcp:) and Telnet (rfc2217:) alike.
struct DeadServerCase {
    const char* accepter;
    const char* scheme;
};

class NetworkCliDeadServer : public NetworkCli,
                             public ::testing::WithParamInterface<DeadServerCase> {};

TEST_P(NetworkCliDeadServer, KilledMidPunchFailsWithTheLostCount) {
    if (Ser2netServer::program().isEmpty())
        GTEST_SKIP() << "ser2net is not installed";
    const QStringList big = programLines(150000, QStringLiteral("BIG")); // about 6 MB
    ASSERT_TRUE(writeBytes(file(QStringLiteral("big.nc")), crlfText(big)));
    Ser2netServer server;
    QString error;
    ASSERT_TRUE(server.start(QLatin1String(GetParam().accepter), slavePath(), &error))
        << error.toStdString();
    const QString address =
        QStringLiteral("%1:127.0.0.1:%2").arg(QLatin1String(GetParam().scheme)).arg(server.port());
    CliChild cli(cliArguments(QStringLiteral("punch"), address,
                              {file(QStringLiteral("big.nc")), QStringLiteral("--timeout"),
                               QStringLiteral("60"), QStringLiteral("--report"),
                               file(QStringLiteral("r.json"))}));
    QThread::msleep(3000); // the punch runs into the full buffers of a tty nobody reads
    server.kill();
    EXPECT_EQ(cli.finish(), ExitCode::Port) << cli.err().toStdString();
    const QJsonObject report = readJson(file(QStringLiteral("r.json")));
    const qint64 lost = report.value(QStringLiteral("lost")).toInteger(-1);
    EXPECT_GT(lost, 0);
    EXPECT_TRUE(cli.err().contains(QStringLiteral("%1 bytes never reached").arg(lost)))
        << cli.err().toStdString();
    EXPECT_NE(report.value(QStringLiteral("end")).toString(), QStringLiteral("completed"));
}

INSTANTIATE_TEST_SUITE_P(Ser2net, NetworkCliDeadServer,
                         ::testing::Values(DeadServerCase{"tcp", "tcp"},
                                           DeadServerCase{"telnet(rfc2217),tcp", "rfc2217"}),
                         [](const auto& info) {
                             return std::string(info.param.scheme[0] == 't' ? "Raw" : "Telnet");
                         });

// tcp: against a device server that speaks Telnet: the port is given up at once with a pointer
// to rfc2217:, and no negotiation byte becomes program text.
TEST_F(NetworkCli, TcpAgainstATelnetServerSaysToUseRfc2217) {
    if (Ser2netServer::program().isEmpty())
        GTEST_SKIP() << "ser2net is not installed";
    Ser2netServer server;
    QString error;
    ASSERT_TRUE(server.start(QStringLiteral("telnet(rfc2217),tcp"), slavePath(), &error))
        << error.toStdString();
    CliChild cli(cliArguments(QStringLiteral("read"),
                              QStringLiteral("tcp:127.0.0.1:%1").arg(server.port()),
                              {QStringLiteral("-o"), file(QStringLiteral("got.nc")),
                               QStringLiteral("--timeout"), QStringLiteral("30")}));
    EXPECT_EQ(cli.finish(), ExitCode::Port) << cli.err().toStdString();
    EXPECT_TRUE(cli.err().contains(QStringLiteral("use rfc2217:127.0.0.1:%1").arg(server.port())))
        << cli.err().toStdString();
    EXPECT_TRUE(readBytes(file(QStringLiteral("got.nc"))).isEmpty());
}

// A host that sends its whole program at once and never reads (as socat -u does): with the READ's
// input limit nothing of it is lost, and its end character ends the program. The host closes only
// long after: one that closes while Kavro's DC1 lies unread in its socket resets the connection,
// and the kernel drops what it had not sent yet (the next test shows how that is reported).
TEST_F(NetworkCli, HostThatSendsAndClosesAtOnceLosesNothing) {
    const QString python = ScriptHost::python();
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    const QStringList big = programLines(250000, QStringLiteral("SEND AND CLOSE")); // 10 MB
    ASSERT_TRUE(writeBytes(file(QStringLiteral("big.nc")), crlfText(big) + char(ControlChar::DC4)));
    const quint16 port = FreePort();
    CliChild cli(cliArguments(QStringLiteral("read"),
                              QStringLiteral("tcp-listen:127.0.0.1:%1").arg(port),
                              {QStringLiteral("-o"), file(QStringLiteral("got.nc")),
                               QStringLiteral("--timeout"), QStringLiteral("60")}));
    ASSERT_TRUE(cli.waitForErr(QStringLiteral("waiting for a host"))) << cli.err().toStdString();
    ScriptHost sender;
    ASSERT_TRUE(sender.start(python, {QStringLiteral("send-file-and-close"), QString::number(port),
                                      file(QStringLiteral("big.nc")), QStringLiteral("120000")}));
    EXPECT_EQ(cli.finish(), ExitCode::Done) << cli.err().toStdString();
    const QByteArray got = readBytes(file(QStringLiteral("got.nc")));
    EXPECT_EQ(got.size(), crlfText(big).size());
    EXPECT_TRUE(got == crlfText(big));
}

// A host that leaves in the middle of a line: the READ fails (exit 3), the cut line is marked in
// the program written and in the report, and the message says where.
TEST_F(NetworkCli, HostLeavingMidProgramMarksTheCutLine) {
    const QString python = ScriptHost::python();
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    const QByteArray part = crlfText(program.mid(0, 40)) + "N9999 G01 X1";
    ASSERT_TRUE(writeBytes(file(QStringLiteral("part-cut.nc")), part));
    const quint16 port = FreePort();
    CliChild cli(cliArguments(
        QStringLiteral("read"), QStringLiteral("tcp-listen:127.0.0.1:%1").arg(port),
        {QStringLiteral("-o"), file(QStringLiteral("got.nc")), QStringLiteral("--keep-partial"),
         QStringLiteral("--timeout"), QStringLiteral("60"), QStringLiteral("--report"),
         file(QStringLiteral("r.json"))}));
    ASSERT_TRUE(cli.waitForErr(QStringLiteral("waiting for a host"))) << cli.err().toStdString();
    ScriptHost sender;
    ASSERT_TRUE(sender.start(python, {QStringLiteral("send-file-and-close"), QString::number(port),
                                      file(QStringLiteral("part-cut.nc")), QStringLiteral("0")}));
    EXPECT_EQ(sender.waitForExit(kWaitMs), 0);
    EXPECT_EQ(cli.finish(), ExitCode::Port) << cli.err().toStdString();
    EXPECT_EQ(readBytes(file(QStringLiteral("got.nc"))),
              crlfText(program.mid(0, 40)) + "N9999 G01 X1(CUT OFF: THE HOST LEFT)\r\n");
    const QJsonObject report = readJson(file(QStringLiteral("r.json")));
    EXPECT_EQ(report.value(QStringLiteral("cutLine")).toInteger(-1), 41);
    EXPECT_EQ(report.value(QStringLiteral("end")).toString(), QStringLiteral("host left"));
    // (Its DC1 may never have reached it: it closed at once.)
    const QString message = cli.err();
    EXPECT_TRUE(message.contains(
        QStringLiteral("the host left (tcp-listen:127.0.0.1:%1) before the end of the program")
            .arg(port)))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("line 41 was cut off there and is marked")))
        << message.toStdString();
}

// A silent host holds a listening port only until the idle limit: the next host takes its place
// and gets the READ's DC1.
TEST_F(NetworkCli, IdleTimeoutGivesTheSilentHostsPlaceToTheNext) {
    const quint16 port = FreePort();
    CliChild cli(cliArguments(
        QStringLiteral("read"), QStringLiteral("tcp-listen:127.0.0.1:%1").arg(port),
        {QStringLiteral("-o"), file(QStringLiteral("got.nc")), QStringLiteral("--timeout"),
         QStringLiteral("60"), QStringLiteral("--idle-timeout"), QStringLiteral("1")}));
    ASSERT_TRUE(cli.waitForErr(QStringLiteral("waiting for a host"))) << cli.err().toStdString();
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(silent.waitForConnected(kWaitMs));
    QThread::msleep(2000);
    std::string error;
    ASSERT_TRUE(host.openTcp("127.0.0.1", port, error)) << error;
    HostThread sender(host);
    DncSendOptions options;
    options.waitForDc1 = true;
    options.endChar = ControlChar::DC4;
    options.timeoutMs = kWaitMs;
    sender.send(hostLines(program, TapeAscii), options);
    sender.join();
    EXPECT_EQ(sender.outcomes(), std::vector<DncOutcome>{DncOutcome::Sent});
    EXPECT_EQ(cli.finish(), ExitCode::Done) << cli.err().toStdString();
    EXPECT_TRUE(cli.err().contains(QStringLiteral("was silent for"))) << cli.err().toStdString();
    EXPECT_EQ(readBytes(file(QStringLiteral("got.nc"))), crlfText(program));
}

// tcp-listen:0: the port the system chose is the one the report, the waiting line and the summary
// name.
TEST_F(NetworkCli, ChosenListeningPortIsNamedEverywhere) {
    CliChild cli(cliArguments(QStringLiteral("read"), QStringLiteral("tcp-listen:0"),
                              {QStringLiteral("--timeout"), QStringLiteral("1"),
                               QStringLiteral("--report"), file(QStringLiteral("r.json"))}));
    EXPECT_EQ(cli.finish(), ExitCode::TimedOut) << cli.err().toStdString();
    const QString endpoint =
        readJson(file(QStringLiteral("r.json"))).value(QStringLiteral("endpoint")).toString();
    const QRegularExpression chosen(QStringLiteral("^tcp-listen:.+:([0-9]+)$"));
    const QRegularExpressionMatch match = chosen.match(endpoint);
    ASSERT_TRUE(match.hasMatch()) << endpoint.toStdString();
    EXPECT_GT(match.captured(1).toInt(), 0);
    EXPECT_TRUE(cli.err().contains(QStringLiteral("waiting for a host on ") + endpoint))
        << cli.err().toStdString();
    EXPECT_TRUE(cli.err().contains(QStringLiteral("read ") + endpoint + QStringLiteral(":")))
        << cli.err().toStdString();
}
