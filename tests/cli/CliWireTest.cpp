// kavro-cli and the wire: --trace writes every event as it happens (a text log, or CSV by the
// name), and the report carries the measurements, with hosts that misbehave by known amounts.

#include "cli/CliFixture.h"

#include "runner/ExitCode.h"
#include "tape/ControlChars.h"
#include "tape/TapeCodes.h"

#include <QJsonArray>
#include <bit>

namespace {

QByteArray ProgramBytes(const std::vector<QByteArray>& lines) {
    QByteArray bytes;
    for (const QByteArray& line : lines)
        bytes += line;
    return bytes;
}

} // namespace

// A host that ignores DC3 while the drip feed holds it: the report counts its overruns beyond the
// tolerance, the summary says so, and the trace shows each DC3 and what came after.
TEST_F(CliFixture, ReportAndTraceShowAHostThatIgnoresDc3) {
    const QStringList program = programLines(40);
    const std::vector<QByteArray> lines = hostLines(program, TapeAscii);
    HostThread hostThread(host);
    DncSendOptions options;
    options.waitForDc1 = true;
    options.ignoreDc3 = true;
    options.lineDelayMs = 20; // about 0.8 s: the fast drip feed holds it three times
    options.endChar = ControlChar::DC4;
    options.timeoutMs = kLimitMs;
    hostThread.send(lines, options);

    const int exitCode =
        runCli({QStringLiteral("read"), QStringLiteral("-o"), file(QStringLiteral("in.nc")),
                QStringLiteral("--drip-feed"), QStringLiteral("fast"), QStringLiteral("--trace"),
                file(QStringLiteral("wire.csv")), QStringLiteral("--report"),
                file(QStringLiteral("read.json"))});
    hostThread.join();
    ASSERT_EQ(exitCode, ExitCode::Done) << err.constData();
    EXPECT_EQ(readBytes(file(QStringLiteral("in.nc"))), crlfText(program)) << "nothing is lost";

    const QJsonObject wire =
        readJson(file(QStringLiteral("read.json"))).value(QStringLiteral("wire")).toObject();
    EXPECT_EQ(wire.value(QStringLiteral("transfer")).toString(), QStringLiteral("READ"));
    EXPECT_EQ(wire.value(QStringLiteral("bytesReceived")).toInt(), ProgramBytes(lines).size() + 1);
    EXPECT_EQ(wire.value(QStringLiteral("linesReceived")).toInt(), program.size());
    EXPECT_EQ(wire.value(QStringLiteral("overrunLimit")).toInt(), 10);
    EXPECT_GE(wire.value(QStringLiteral("holds")).toInt(), 1);
    EXPECT_GE(wire.value(QStringLiteral("overrunsOverLimit")).toInt(), 1);
    EXPECT_GT(wire.value(QStringLiteral("maxOverrun")).toInt(), 10);
    EXPECT_TRUE(wire.value(QStringLiteral("parityErrors")).isNull()) << "ASCII: not checked";
    EXPECT_EQ(wire.value(QStringLiteral("pauseGapMs")).toDouble(), 20.0);
    EXPECT_GE(wire.value(QStringLiteral("reactions")).toInt(), 1) << "to READ's DC1 at least";
    const QJsonArray holds = wire.value(QStringLiteral("recentHolds")).toArray();
    ASSERT_FALSE(holds.isEmpty());
    EXPECT_EQ(holds.first().toObject().value(QStringLiteral("signal")).toString(),
              QStringLiteral("DC3"));
    EXPECT_TRUE(err.contains(" over the limit of 10)")) << err.constData();

    const QList<QByteArray> csv = readBytes(file(QStringLiteral("wire.csv"))).split('\n');
    ASSERT_GT(csv.size(), 3);
    EXPECT_EQ(csv.first(), "seq,time_us,since_transfer_us,event,bytes,hex,text,under_way");
    EXPECT_TRUE(csv.at(1).contains(",opened,")) << csv.at(1).constData();
    qint64 received = 0;
    int dc3s = 0;
    int alarms = 0;
    for (const QByteArray& line : csv) {
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() > 4 && fields.at(3) == "received")
            received += fields.at(4).toLongLong();
        dc3s += line.contains(",signal,1,13,") ? 1 : 0;
        alarms += line.contains(",alarm,0,,\"Overrun: ") ? 1 : 0;
    }
    EXPECT_EQ(received, ProgramBytes(lines).size() + 1) << "every byte, in events";
    EXPECT_GE(dc3s, 2) << "the drip feed's DC3s and RESET's";
    EXPECT_EQ(alarms, wire.value(QStringLiteral("overrunsOverLimit")).toInt());
}

// The text trace names its rows; a host that holds the punch shows in the report with what Kavro
// sent after the hold (nothing on a pty).
TEST_F(CliFixture, TextTraceAndAPunchTheHostHolds) {
    const QStringList program = programLines(2000);
    ASSERT_TRUE(writeBytes(file(QStringLiteral("out.nc")), crlfText(program)));
    HostThread hostThread(host);
    DncReceiveOptions options;
    options.endChars = {ControlChar::DC4};
    options.timeoutMs = kLimitMs;
    options.pauseAtBytes = 1000;
    options.pauseMs = 200;
    hostThread.receive(options);

    const int exitCode = runCli({QStringLiteral("punch"), file(QStringLiteral("out.nc")),
                                 QStringLiteral("--trace"), file(QStringLiteral("wire.log")),
                                 QStringLiteral("--report"), file(QStringLiteral("punch.json"))});
    hostThread.join();
    ASSERT_EQ(exitCode, ExitCode::Done) << err.constData();
    EXPECT_EQ(hostThread.received(), crlfText(program));

    const QJsonObject wire =
        readJson(file(QStringLiteral("punch.json"))).value(QStringLiteral("wire")).toObject();
    EXPECT_EQ(wire.value(QStringLiteral("transfer")).toString(), QStringLiteral("PUNCH"));
    EXPECT_EQ(wire.value(QStringLiteral("hostHolds")).toInt(), 1);
    EXPECT_LE(wire.value(QStringLiteral("maxAfterHostHold")).toInt(), 10);
    EXPECT_EQ(wire.value(QStringLiteral("linesSent")).toInt(), program.size());
    EXPECT_TRUE(err.contains("; held by the host 1 time; completed")) << err.constData();

    const QList<QByteArray> log = readBytes(file(QStringLiteral("wire.log"))).split('\n');
    ASSERT_GT(log.size(), 4);
    EXPECT_EQ(log.at(0), "# Kavro wire log of kavro-cli punch");
    EXPECT_TRUE(log.contains("      +0.000  note       PUNCH started (ASCII 115200 8N1 Xon/Xoff)"));
    int programRows = 0;
    bool hostDc3 = false;
    for (const QByteArray& line : log) {
        programRows += line.contains("to host    N") ? 1 : 0;
        hostDc3 = hostDc3 || (line.contains("from host  <DC3>"));
    }
    EXPECT_EQ(programRows, program.size() - 4) << "one row per numbered line";
    EXPECT_TRUE(hostDc3);
}

// With --line-rate the pty carries the punch at 9600 baud as a cable would: a host's DC3 stops it
// within a few characters of the host's side (without the line's pace thousands were already in
// the pty), and every byte arrives.
TEST_F(CliFixture, APacedPunchStopsForTheHostAsOnACable) {
    const QStringList program = programLines(60);
    ASSERT_TRUE(writeBytes(file(QStringLiteral("out.nc")), crlfText(program)));
    HostThread hostThread(host);
    DncReceiveOptions options;
    options.endChars = {ControlChar::DC4};
    options.timeoutMs = kLimitMs;
    options.pauseAtBytes = 400;
    options.pauseMs = 100;
    hostThread.receive(options);

    const int exitCode =
        runCli({QStringLiteral("punch"), file(QStringLiteral("out.nc")), QStringLiteral("--baud"),
                QStringLiteral("9600"), QStringLiteral("--line-rate"), QStringLiteral("--report"),
                file(QStringLiteral("punch.json"))});
    hostThread.join();
    ASSERT_EQ(exitCode, ExitCode::Done) << err.constData();
    EXPECT_EQ(hostThread.received(), crlfText(program));
    EXPECT_GE(hostThread.bytesAfterPause(), 0);
    EXPECT_LE(hostThread.bytesAfterPause(), 32);

    const QJsonObject report = readJson(file(QStringLiteral("punch.json")));
    EXPECT_TRUE(report.value(QStringLiteral("settings"))
                    .toObject()
                    .value(QStringLiteral("emulateLineRate"))
                    .toBool());
    EXPECT_EQ(
        report.value(QStringLiteral("wire")).toObject().value(QStringLiteral("hostHolds")).toInt(),
        1);
}

TEST_F(CliFixture, TraceThatCannotBeWrittenIsAUsageError) {
    EXPECT_EQ(runCli({QStringLiteral("read"), QStringLiteral("--trace"),
                      dir.filePath(QStringLiteral("no/such/folder/t.log"))}),
              ExitCode::Usage);
    EXPECT_TRUE(err.startsWith("kavro-cli: --trace: cannot write ")) << err.constData();
}

// --fail-on: overruns over the limit (a host that ignores DC3) and parity errors (ASCII bytes
// where the control reads ISO with 8 data bits) fail the run only when named; the summary names
// parity errors either way.
struct FailOnCase {
    const char* name;
    bool parityHost; // else the host that ignores DC3
    const char* failOn;
    int exitCode;
};

void PrintTo(const FailOnCase& c, std::ostream* os) {
    *os << c.name;
}

class CliFailOn : public CliFixture, public ::testing::WithParamInterface<FailOnCase> {};

TEST_P(CliFailOn, FailsOnlyOnWhatIsNamed) {
    const FailOnCase& c = GetParam();
    const QStringList program = programLines(40);
    const std::vector<QByteArray> lines = hostLines(program, TapeAscii);
    HostThread hostThread(host);
    DncSendOptions options;
    options.waitForDc1 = true;
    options.endChar = ControlChar::DC4;
    options.timeoutMs = kLimitMs;
    QStringList arguments = {QStringLiteral("read"), QStringLiteral("-o"),
                             file(QStringLiteral("in.nc")), QStringLiteral("--report"),
                             file(QStringLiteral("read.json"))};
    if (c.parityHost) {
        arguments << QStringLiteral("--code") << QStringLiteral("iso")
                  << QStringLiteral("--data-bits") << QStringLiteral("8");
    } else {
        options.ignoreDc3 = true;
        options.lineDelayMs = 20;
        arguments << QStringLiteral("--drip-feed") << QStringLiteral("fast");
    }
    if (*c.failOn)
        arguments << QStringLiteral("--fail-on") << QString::fromLatin1(c.failOn);
    hostThread.send(lines, options);
    const int exitCode = runCli(arguments);
    hostThread.join();

    EXPECT_EQ(exitCode, c.exitCode) << err.constData();
    const QJsonObject report = readJson(file(QStringLiteral("read.json")));
    const QJsonObject wire = report.value(QStringLiteral("wire")).toObject();
    if (c.parityHost) {
        qint64 odd = 0;
        for (const char byte : ProgramBytes(lines))
            odd += std::popcount(static_cast<unsigned char>(byte)) % 2;
        ASSERT_GT(odd, 1);
        EXPECT_EQ(wire.value(QStringLiteral("parityErrors")).toInteger(), odd);
        EXPECT_TRUE(err.contains(QStringLiteral("; %1 parity errors").arg(odd).toLatin1()))
            << err.constData();
    } else {
        EXPECT_GE(wire.value(QStringLiteral("overrunsOverLimit")).toInt(), 1);
        EXPECT_FALSE(err.contains("parity error")) << "ASCII: nothing checked";
    }
    if (c.exitCode == ExitCode::NotAsAsked) {
        EXPECT_TRUE(err.contains("(--fail-on)")) << err.constData();
        EXPECT_TRUE(report.value(QStringLiteral("message")).toString().startsWith("failed on "));
    }
    EXPECT_EQ(report.value(QStringLiteral("exitCode")).toInt(), c.exitCode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliFailOn,
    ::testing::Values(FailOnCase{"ParityCountedNotFailed", true, "", ExitCode::Done},
                      FailOnCase{"ParityFails", true, "parity", ExitCode::NotAsAsked},
                      FailOnCase{"OverrunFails", false, "overrun,parity", ExitCode::NotAsAsked},
                      FailOnCase{"OverrunNotNamed", false, "parity", ExitCode::Done}),
    [](const auto& info) { return std::string(info.param.name); });
