// kavro-cli --control: the option's values, the family a command plays, and an alarm that ends
// the run with exit code 1 and stands in the report with its number, text and line.

#include "cli/CliFixture.h"

#include "cli/CliOptionParser.h"
#include "cli/ControlSetup.h"
#include "runner/ExitCode.h"
#include "tape/TapeCodes.h"

namespace {

QStringList Words(const char* text) {
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

TEST(CliControlOption, NamesTheFamilyOverTheFile) {
    const struct {
        const char* arguments;
        std::optional<ControlFamily> family;
    } cases[] = {
        {"read --control fanuc", ControlFamily::Fanuc},
        {"punch p.nc --control HEIDENHAIN", ControlFamily::Heidenhain},
        {"soak --check r.nc --control sinumerik", ControlFamily::Sinumerik},
        {"read --control panel", ControlFamily::Panel},
        {"read", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliOptionParser::Result result = CliOptionParser::parse(Words(c.arguments));
        ASSERT_TRUE(result.ok()) << qPrintable(result.error);
        EXPECT_EQ(result.options.settings.control, c.family);
        ControlSettings fromFile;
        fromFile.control = ControlFamily::Heidenhain;
        EXPECT_EQ(WithOverrides(fromFile, result.options.settings).control,
                  c.family.value_or(ControlFamily::Heidenhain));
    }
    const CliOptionParser::Result bad = CliOptionParser::parse(Words("read --control mazak"));
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error.contains(QLatin1String("panel, fanuc, heidenhain, sinumerik")))
        << qPrintable(bad.error);
}

// A FANUC read whose host sends a lower-case letter: TH alarm, exit 1, the report says where.
TEST_F(CliFixture, AnAlarmFailsTheRunAndStandsInTheReport) {
    HostThread hostThread(host);
    DncSendOptions options;
    options.waitForDc1 = true;
    options.timeoutMs = kLimitMs;
    options.holdLimitMs = 300;
    hostThread.send({EncodeTapeText("%\nO0001\nG1X1\nm30\n%", TapeIso)}, options);

    const int exitCode =
        runCli({QStringLiteral("read"), QStringLiteral("--control"), QStringLiteral("fanuc"),
                QStringLiteral("--code"), QStringLiteral("iso"), QStringLiteral("-o"),
                file(QStringLiteral("in.nc")), QStringLiteral("--report"),
                file(QStringLiteral("read.json"))});
    hostThread.join();
    EXPECT_EQ(exitCode, ExitCode::NotAsAsked) << err.constData();
    EXPECT_TRUE(err.contains("ALARM 001 TH PARITY ALARM (line 3)")) << err.constData();
    const QJsonObject report = readJson(file(QStringLiteral("read.json")));
    EXPECT_EQ(report.value(QStringLiteral("end")).toString(), QStringLiteral("alarm"));
    EXPECT_EQ(report.value(QStringLiteral("exitCode")).toInt(), ExitCode::NotAsAsked);
    const QJsonObject alarm = report.value(QStringLiteral("alarm")).toObject();
    EXPECT_EQ(alarm.value(QStringLiteral("number")).toString(), QStringLiteral("001"));
    EXPECT_EQ(alarm.value(QStringLiteral("text")).toString(), QStringLiteral("TH PARITY ALARM"));
    EXPECT_EQ(alarm.value(QStringLiteral("line")).toInt(), 3);
    EXPECT_EQ(report.value(QStringLiteral("settings"))
                  .toObject()
                  .value(QStringLiteral("control"))
                  .toString(),
              QStringLiteral("fanuc"));
}

// The same family, a clean program: exit 0 and no alarm in the report.
TEST_F(CliFixture, AFamilysProgramEndIsDone) {
    HostThread hostThread(host);
    DncSendOptions options;
    options.waitForDc1 = true;
    options.timeoutMs = kLimitMs;
    options.holdLimitMs = 300;
    hostThread.send({EncodeTapeText("%\nO0001\nG1X1\nM30\n%", TapeIso)}, options);
    const int exitCode =
        runCli({QStringLiteral("read"), QStringLiteral("--control"), QStringLiteral("fanuc"),
                QStringLiteral("--code"), QStringLiteral("iso"), QStringLiteral("-o"),
                file(QStringLiteral("in.nc")), QStringLiteral("--report"),
                file(QStringLiteral("read.json"))});
    hostThread.join();
    ASSERT_EQ(exitCode, ExitCode::Done) << err.constData();
    EXPECT_EQ(readBytes(file(QStringLiteral("in.nc"))), QByteArray("O0001\r\nG1X1\r\nM30\r\n"));
    const QJsonObject report = readJson(file(QStringLiteral("read.json")));
    EXPECT_EQ(report.value(QStringLiteral("end")).toString(), QStringLiteral("program end"));
    EXPECT_FALSE(report.contains(QStringLiteral("alarm")));
}
