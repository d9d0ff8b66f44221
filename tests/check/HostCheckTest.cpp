// kavro-cli check run as a process against kavro-dnchost serving on a pty: a host that behaves,
// one that overruns its holds, one that ignores DC3, one at another rate (the host tool's line
// model) and a dead line each get the verdicts and exit code they deserve; the JUnit report is
// valid against a JUnit schema and the HTML page stands on its own.

#include "runner/ExitCode.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <memory>

namespace {

const QString kCliPath = QStringLiteral(KAVRO_CLI_PATH);
const QString kHostPath = QStringLiteral(KAVRO_DNCHOST_PATH);
const QString kJUnitSchema = QStringLiteral(KAVRO_JUNIT_XSD);
constexpr int kLimitMs = 110000; // the whole battery, generously: the machine may be busy

struct CheckOutput {
    int exitCode = -1;
    QString table;
    QString errors;
};

class HostCheck : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QFile ini(file(QStringLiteral("kavro.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Kavro]\nOverrunLimit=10\n");
        ini.close();
        // The host gets the built-in program as the check prints it.
        QProcess print;
        print.start(kCliPath, {QStringLiteral("check"), QStringLiteral("--print-program")});
        ASSERT_TRUE(print.waitForFinished(kLimitMs));
        ASSERT_EQ(print.exitCode(), 0);
        program = print.readAllStandardOutput();
        ASSERT_GT(program.count('\n'), 250);
        // Its first 120 lines and the closing %: the battery takes about 30 s at 9600 baud.
        const QList<QByteArray> lines = program.split('\n');
        QFile out(file(QStringLiteral("program.nc")));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        for (int i = 0; i < 120; ++i)
            out.write(lines.at(i) + '\n');
        out.write("%\r\n");
    }

    void TearDown() override {
        if (host && host->state() != QProcess::NotRunning) {
            host->terminate();
            if (!host->waitForFinished(5000))
                host->kill();
            host->waitForFinished(5000);
        }
    }

    QString file(const QString& name) const { return dir.filePath(name); }

    // Starts kavro-dnchost on a pty with these options; returns the slave's path.
    QString startHost(const QStringList& options) {
        host = std::make_unique<QProcess>();
        host->setProcessChannelMode(QProcess::SeparateChannels);
        host->start(kHostPath, QStringList{QStringLiteral("--pty")} + options);
        if (!host->waitForStarted(kLimitMs))
            return {};
        while (!host->canReadLine() && host->waitForReadyRead(kLimitMs)) {
        }
        return QString::fromLocal8Bit(host->readLine()).trimmed();
    }
    // The host answering on its own: the program at each DC1 with DC4 after it, every punch
    // taken, written as a UART at 9600 8N1 sends (unless the line model paces it otherwise).
    QString startServingHost(const QStringList& misbehaviour = {}) {
        QStringList options{QStringLiteral("--serve"), QStringLiteral("--send"),
                            file(QStringLiteral("program.nc")), QStringLiteral("--send-end")};
        if (!misbehaviour.contains(QStringLiteral("--as-line")))
            options << QStringLiteral("--pace") << QStringLiteral("9600,8N1");
        return startHost(options + misbehaviour);
    }

    CheckOutput runCheck(const QString& port, const QStringList& extra = {}) {
        QProcess cli;
        cli.start(kCliPath,
                  QStringList{QStringLiteral("check"), QStringLiteral("--ini"),
                              file(QStringLiteral("kavro.ini")), QStringLiteral("--port"), port,
                              QStringLiteral("--program"), file(QStringLiteral("program.nc")),
                              QStringLiteral("--baud"), QStringLiteral("9600"),
                              QStringLiteral("--data-bits"), QStringLiteral("8"),
                              QStringLiteral("--parity"), QStringLiteral("none"),
                              QStringLiteral("--stop-bits"), QStringLiteral("1"),
                              QStringLiteral("--handshake"), QStringLiteral("xon"),
                              QStringLiteral("--end"), QStringLiteral("20")} +
                      extra);
        CheckOutput out;
        if (!cli.waitForFinished(kLimitMs)) {
            cli.kill();
            cli.waitForFinished();
            return out;
        }
        out.exitCode = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
        out.table = QString::fromUtf8(cli.readAllStandardOutput());
        out.errors = QString::fromUtf8(cli.readAllStandardError());
        return out;
    }

    // The reason the JUnit report gives test number n (its failure's or skip's message, in one
    // piece where the table wraps it).
    static QString reasonOf(const QString& junit, int n) {
        QFile f(junit);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QXmlStreamReader xml(&f);
        bool inCase = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            if (xml.name() == QLatin1String("testcase"))
                inCase = xml.attributes()
                             .value(QLatin1String("name"))
                             .startsWith(QStringLiteral("%1 ").arg(n));
            else if (inCase && (xml.name() == QLatin1String("failure") ||
                                xml.name() == QLatin1String("skipped")))
                return xml.attributes().value(QLatin1String("message")).toString();
        }
        return {};
    }

    // The verdict the table gives test number n: "pass", "FAIL", "skip".
    static QString verdictOf(const QString& table, int n) {
        const QRegularExpression row(QStringLiteral("^%1 [^|]*\\|\\s*(\\w+)").arg(n),
                                     QRegularExpression::MultilineOption);
        return row.match(table).captured(1);
    }

    QTemporaryDir dir;
    QByteArray program;
    std::unique_ptr<QProcess> host;
};

TEST_F(HostCheck, AWellBehavedHostPassesEveryTestAndTheReportsStandOnTheirOwn) {
    const QString port = startServingHost();
    ASSERT_FALSE(port.isEmpty());
    const QString junit = file(QStringLiteral("check.xml"));
    const QString html = file(QStringLiteral("check.html"));
    const CheckOutput out =
        runCheck(port, {QStringLiteral("--junit"), junit, QStringLiteral("--html"), html});
    EXPECT_EQ(out.exitCode, ExitCode::Done) << qPrintable(out.table + out.errors);
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(verdictOf(out.table, n), QStringLiteral("pass")) << n << qPrintable(out.table);
    // A pty has no modem lines.
    EXPECT_EQ(verdictOf(out.table, 6), QStringLiteral("skip")) << qPrintable(out.table);
    EXPECT_TRUE(reasonOf(junit, 6).contains(QLatin1String("no modem lines")));

    // The JUnit report: valid against the schema, one case per test, no failure.
    QProcess lint;
    lint.start(QStringLiteral("xmllint"),
               {QStringLiteral("--noout"), QStringLiteral("--schema"), kJUnitSchema, junit});
    ASSERT_TRUE(lint.waitForFinished(kLimitMs));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().constData();
    QFile xml(junit);
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
    const QByteArray report = xml.readAll();
    EXPECT_EQ(report.count("<testcase "), 6);
    EXPECT_EQ(report.count("<failure"), 0);
    EXPECT_EQ(report.count("<skipped"), 1);

    // The page: a chart per test that ran, and nothing it would fetch.
    QFile page(html);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QByteArray text = page.readAll();
    EXPECT_EQ(text.count("<svg "), 5);
    EXPECT_FALSE(text.contains("http:") || text.contains("https:") || text.contains(" src=") ||
                 text.contains("<link") || text.contains("<script") || text.contains("url("));
}

TEST_F(HostCheck, VerdictsNameWhatAMisbehavingHostDoes) {
    struct Case {
        const char* name;
        QStringList host;
        int failing;            // the test that must fail
        QRegularExpression why; // its reason in the table (one line of it)
    };
    const QList<Case> cases = {
        {"overrun",
         {QStringLiteral("--overrun"), QStringLiteral("40")},
         2,
         QRegularExpression(QStringLiteral("host kept sending (\\d+) characters after DC3"))},
        {"ignores DC3",
         {QStringLiteral("--ignore-dc3")},
         4,
         QRegularExpression(QStringLiteral("sent on through"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString port = startServingHost(c.host);
        ASSERT_FALSE(port.isEmpty());
        const QString junit = file(QStringLiteral("check.xml"));
        const CheckOutput out = runCheck(port, {QStringLiteral("--junit"), junit});
        EXPECT_EQ(out.exitCode, ExitCode::NotAsAsked) << qPrintable(out.table + out.errors);
        EXPECT_EQ(verdictOf(out.table, c.failing), QStringLiteral("FAIL")) << qPrintable(out.table);
        EXPECT_EQ(verdictOf(out.table, 1), QStringLiteral("pass")) << qPrintable(out.table);
        const QRegularExpressionMatch m = c.why.match(reasonOf(junit, c.failing));
        EXPECT_TRUE(m.hasMatch()) << qPrintable(out.table);
        if (c.failing == 2 && m.hasMatch()) {
            // At least the host's 40 characters (on a busy machine the line's pace lags and
            // brings more behind them); the figure gives the same count.
            EXPECT_GE(m.captured(1).toInt(), 36);
            EXPECT_TRUE(out.table.contains(QStringLiteral("max overrun %1 ").arg(m.captured(1))))
                << qPrintable(out.table);
        }
        TearDown();
    }
}

TEST_F(HostCheck, TheLineTestTellsAHostAtAnotherRateFromADeadLine) {
    {
        SCOPED_TRACE("another rate");
        const QString port =
            startServingHost({QStringLiteral("--as-line"), QStringLiteral("4800,8N1"),
                              QStringLiteral("--control-line"), QStringLiteral("9600,8N1")});
        ASSERT_FALSE(port.isEmpty());
        const QString junit = file(QStringLiteral("check.xml"));
        const CheckOutput out = runCheck(port, {QStringLiteral("--junit"), junit});
        EXPECT_EQ(out.exitCode, ExitCode::NotAsAsked);
        EXPECT_EQ(verdictOf(out.table, 5), QStringLiteral("FAIL")) << qPrintable(out.table);
        const QString flat = reasonOf(junit, 5);
        EXPECT_TRUE(flat.contains(QLatin1String("garbled"))) << qPrintable(out.table);
        EXPECT_TRUE(flat.contains(QLatin1String("another rate than the control's 9600")))
            << qPrintable(out.table);
        EXPECT_FALSE(flat.contains(QLatin1String("no answer"))) << qPrintable(out.table);
        for (int n : {2, 3, 4})
            EXPECT_EQ(verdictOf(out.table, n), QStringLiteral("skip")) << n;
        TearDown();
    }
    {
        SCOPED_TRACE("dead line");
        // A line with nobody at the other end: the host tool only keeps the pty open.
        const QString port = startHost({});
        ASSERT_FALSE(port.isEmpty());
        const QString junit = file(QStringLiteral("dead.xml"));
        const CheckOutput out = runCheck(port, {QStringLiteral("--junit"), junit});
        EXPECT_EQ(out.exitCode, ExitCode::NotAsAsked);
        EXPECT_EQ(verdictOf(out.table, 5), QStringLiteral("FAIL")) << qPrintable(out.table);
        EXPECT_TRUE(reasonOf(junit, 5).contains(QLatin1String("no answer at all")))
            << qPrintable(out.table);
        for (int n : {2, 3, 4})
            EXPECT_EQ(verdictOf(out.table, n), QStringLiteral("skip")) << n;
    }
}

TEST_F(HostCheck, UsageAndPortFailuresHaveTheirExitCodes) {
    EXPECT_EQ(runCheck(file(QStringLiteral("no-such-device"))).exitCode, ExitCode::Port);
    EXPECT_EQ(runCheck(QStringLiteral("/dev/null"),
                       {QStringLiteral("--junit"), file(QStringLiteral("no/folder/x.xml"))})
                  .exitCode,
              ExitCode::Usage);
    EXPECT_EQ(runCheck(QStringLiteral("/dev/null"),
                       {QStringLiteral("--trace"), file(QStringLiteral("t.log"))})
                  .exitCode,
              ExitCode::Usage);
}

} // namespace
