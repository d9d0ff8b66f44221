#include "cli/CliOptionParser.h"
#include "cli/ControlSetup.h"
#include "runner/DncExecution.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

QStringList Words(const char* text) {
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

TEST(CliOptionParser, MapsEachOptionToItsSetting) {
    struct Case {
        const char* arguments;
        std::function<void(const CliOptions&)> check;
    };
    const Case cases[] = {
        {"read --baud 19200 --data-bits 7 --parity ODD --stop-bits 2",
         [](const CliOptions& o) {
             EXPECT_EQ(o.settings.baudRate, 19200);
             EXPECT_EQ(o.settings.dataBits, 7);
             EXPECT_EQ(o.settings.parity, Parity::Odd);
             EXPECT_EQ(o.settings.stopBits, 2);
         }},
        {"read --handshake rts --code eia --end 4",
         [](const CliOptions& o) {
             EXPECT_EQ(o.settings.handshake, Handshake::CtsRts);
             EXPECT_EQ(o.settings.formatType, 2);
             EXPECT_EQ(o.settings.endCharacter, EndCharacter::Eot);
         }},
        {"read --handshake none --code iso --end 3 --parity none",
         [](const CliOptions& o) {
             EXPECT_EQ(o.settings.handshake, Handshake::None);
             EXPECT_EQ(o.settings.formatType, 1);
             EXPECT_EQ(o.settings.endCharacter, EndCharacter::Etx);
             EXPECT_EQ(o.settings.parity, Parity::None);
         }},
        {"--port=COM7 read --drip-feed --dtr-always --rts-always --second-percent",
         [](const CliOptions& o) {
             EXPECT_EQ(o.port, QStringLiteral("COM7"));
             EXPECT_TRUE(o.settings.dripFeed);
             EXPECT_FALSE(o.settings.fastDripFeed);
             EXPECT_TRUE(o.settings.dtrAlways);
             EXPECT_TRUE(o.settings.rtsAlways);
             EXPECT_TRUE(o.settings.secondPercent);
         }},
        {"read --drip-feed fast -o out.nc --eol lf",
         [](const CliOptions& o) {
             EXPECT_TRUE(o.settings.dripFeed);
             EXPECT_TRUE(o.settings.fastDripFeed);
             EXPECT_EQ(o.outputFile, QStringLiteral("out.nc"));
             EXPECT_EQ(o.lineEnd, CliLineEnd::Lf);
         }},
        {"punch --drip-feed part.nc --timeout 2.5 --report r.json --quiet",
         [](const CliOptions& o) {
             // "--drip-feed" takes only "fast": the file after it stays the file.
             EXPECT_EQ(o.command, CliCommand::Punch);
             EXPECT_EQ(o.programFile, QStringLiteral("part.nc"));
             EXPECT_FALSE(o.settings.fastDripFeed);
             EXPECT_EQ(o.timeoutMs, 2500);
             EXPECT_EQ(o.reportFile, QStringLiteral("r.json"));
             EXPECT_TRUE(o.quiet);
         }},
        {"soak --check ref.nc --duration 1h30m --ini /tmp/k.ini",
         [](const CliOptions& o) {
             EXPECT_EQ(o.checkFile, QStringLiteral("ref.nc"));
             EXPECT_EQ(o.durationMs, 5400000);
             EXPECT_EQ(o.settingsFile, QStringLiteral("/tmp/k.ini"));
             EXPECT_EQ(o.settings, CliSettingOverrides{}); // nothing named: all from kavro.ini
         }},
        {"punch part.nc --line-rate",
         [](const CliOptions& o) {
             EXPECT_TRUE(o.settings.emulateLineRate);
             ControlSettings fromFile;
             EXPECT_FALSE(fromFile.emulateLineRate) << "off unless asked for";
             EXPECT_TRUE(WithOverrides(fromFile, o.settings).emulateLineRate);
             fromFile.emulateLineRate = true;
             EXPECT_TRUE(WithOverrides(fromFile, CliSettingOverrides{}).emulateLineRate)
                 << "kavro.ini's EmulateLineRate=1 holds without the option";
         }},
        {"soak --check r.nc --idle-timeout 90 --port tcp-listen:0",
         [](const CliOptions& o) {
             EXPECT_EQ(o.idleTimeoutMs, 90000);
             EXPECT_EQ(o.port, QStringLiteral("tcp-listen:0"));
         }},
        {"punch part.nc --idle-timeout 0",
         [](const CliOptions& o) { EXPECT_EQ(o.idleTimeoutMs, 0) << "0: no limit, as asked"; }},
        {"shop s.ini --http 8080",
         [](const CliOptions& o) {
             EXPECT_EQ(o.httpAddress, QString());
             EXPECT_EQ(o.httpPort, 8080);
             EXPECT_TRUE(o.httpTokenFile.isEmpty());
         }},
        {"shop s.ini --http 127.0.0.5:0",
         [](const CliOptions& o) {
             EXPECT_EQ(o.httpAddress, QStringLiteral("127.0.0.5"));
             EXPECT_EQ(o.httpPort, 0);
         }},
        {"shop s.ini --http [::1]:65535",
         [](const CliOptions& o) {
             EXPECT_EQ(o.httpAddress, QStringLiteral("::1"));
             EXPECT_EQ(o.httpPort, 65535);
         }},
        {"shop s.ini --http=0.0.0.0:80 --http-token /etc/kavro/token",
         [](const CliOptions& o) {
             EXPECT_EQ(o.httpAddress, QStringLiteral("0.0.0.0"));
             EXPECT_EQ(o.httpPort, 80);
             EXPECT_EQ(o.httpTokenFile, QStringLiteral("/etc/kavro/token"));
         }},
        {"punch -- -odd-name.nc",
         [](const CliOptions& o) { EXPECT_EQ(o.programFile, QStringLiteral("-odd-name.nc")); }},
        {"dnc 12.5 --port 7 2048 --timeout 30",
         [](const CliOptions& o) {
             EXPECT_EQ(o.command, CliCommand::Dnc);
             EXPECT_EQ(o.dncBlocksPerSecond, 12.5);
             EXPECT_EQ(o.dncBufferBytes, 2048);
             EXPECT_EQ(o.timeoutMs, 30000);
         }},
        {"dnc 50",
         [](const CliOptions& o) {
             EXPECT_EQ(o.dncBufferBytes, DncSettings::kDefaultBufferBytes);
         }},
        {"shop s.ini --seed 42 --shard 2/3",
         [](const CliOptions& o) {
             EXPECT_EQ(o.seed, 42u);
             EXPECT_EQ(o.shardIndex, 2);
             EXPECT_EQ(o.shardCount, 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliOptionParser::Result result = CliOptionParser::parse(Words(c.arguments));
        ASSERT_TRUE(result.ok()) << qPrintable(result.error);
        c.check(result.options);
    }
}

TEST(CliOptionParser, ErrorsNameTheOptionAndWhatItAllows) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "no command; commands: read, punch, soak, shop, check, dnc"},
        {"fetch", "unknown command 'fetch'; commands: read, punch, soak, shop, check, dnc"},
        {"read --bogus", "unknown option --bogus"},
        {"read --data-bits 9", "--data-bits: '9' is not allowed; allowed: 7, 8"},
        {"read --parity mark", "--parity: 'mark' is not allowed; allowed: even, odd, none"},
        {"read --stop-bits=3", "--stop-bits: '3' is not allowed; allowed: 1, 2"},
        {"read --handshake dtr", "--handshake: 'dtr' is not allowed; allowed: xon, rts, none"},
        {"read --code bcd", "--code: 'bcd' is not allowed; allowed: ascii, iso, eia"},
        {"read --end 20x", "--end: '20x' is not allowed; allowed: 3, 4, 20"},
        {"read --eol cr", "--eol: 'cr' is not allowed; allowed: crlf, lf"},
        {"read --baud", "--baud needs a value; allowed: 1200, 2400, 4800, 9600, 14400, 19200, "
                        "38400, 115200"},
        {"read --drip-feed=slow", "--drip-feed: 'slow' is not allowed; allowed: fast (or nothing)"},
        {"read --timeout 0",
         "--timeout: '0' is not allowed; allowed: seconds above zero, e.g. 30 or 2.5"},
        {"read --idle-timeout -1",
         "--idle-timeout: '-1' is not allowed; allowed: seconds, 0 for none, e.g. 60"},
        {"read --idle-timeout 3000000",
         "--idle-timeout: '3000000' is not allowed; allowed: seconds, 0 for none, e.g. 60"},
        {"shop s.ini --idle-timeout 5", "--idle-timeout is not an option of shop"},
        {"read --quiet=yes", "--quiet takes no value"},
        {"read --line-rate=1", "--line-rate takes no value"},
        {"shop s.ini --line-rate", "--line-rate is not an option of shop"},
        {"read -o", "--output needs a value"},
        {"read --cycles 3", "--cycles is not an option of read"},
        {"punch x.nc -o y.nc", "--output is not an option of punch"},
        {"soak --check r.nc --eol lf", "--eol is not an option of soak"},
        {"shop", "shop needs the CONFIG file naming its machines"},
        {"shop s.ini --port 7", "--port is not an option of shop"},
        {"shop s.ini --timeout 5", "--timeout is not an option of shop"},
        {"check --trace t.log", "--trace is not an option of check"},
        {"read --junit r.xml", "--junit is not an option of read"},
        {"check --line-rate --no-line-rate", "--line-rate and --no-line-rate exclude each other"},
        {"check --print-program --port 7", "--print-program only writes the built-in program"},
        {"punch", "punch needs the program FILE to send"},
        {"punch a.nc b.nc", "unexpected argument 'b.nc'"},
        {"soak", "soak needs --check REF, the program the host sends"},
        {"soak --check r.nc --cycles 0", "--cycles: '0' is not allowed; allowed: a whole number "
                                         "from 1"},
        {"soak --check r.nc --duration 1h30", "--duration: '1h30' is not allowed; allowed: a time "
                                              "above zero such as 90s, 15m, 2h or 1h30m"},
        {"soak --check r.nc --cycles 2 --duration 1m",
         "--cycles and --duration exclude each other"},
        {"dnc", "dnc needs RATE, the blocks it executes per second"},
        {"dnc 0", "'dnc 0': dnc takes RATE (blocks per second, 0.1 to 1000) and optionally BUFFER "
                  "(bytes)"},
        {"dnc 50 32", "'dnc 50 32': BUFFER is the input buffer in bytes, 64 to 1048576"},
        {"dnc 50 4096 9", "unexpected argument '9'"},
        {"dnc 50 -o x.nc", "--output is not an option of dnc"},
        {"shop s.ini --shard 0/2",
         "--shard: '0/2' is not allowed; allowed: I/N with 1 <= I <= N, e.g. 2/4"},
        {"shop s.ini --shard 3/2",
         "--shard: '3/2' is not allowed; allowed: I/N with 1 <= I <= N, e.g. 2/4"},
        {"shop s.ini --seed -1", "--seed: '-1' is not allowed; allowed: a whole number from 0"},
        {"read --seed 4", "--seed is not an option of read"},
        {"read --http 8080", "--http is not an option of read"},
        {"shop s.ini --http-token t", "--http-token needs --http"},
        {"shop s.ini --http 10.0.0.1:80",
         "--http 10.0.0.1 is reachable from other computers: give --http-token FILE, the token "
         "every request must carry"},
        {"shop s.ini --http ::1:80", "--http: '::1:80' is not allowed; allowed: [ADDRESS:]PORT, "
                                     "e.g. 8080, 127.0.0.1:8080 or [::1]:8080 (port 0: any free "
                                     "one)"},
        {"shop s.ini --http 65536", "--http: '65536' is not allowed; allowed: [ADDRESS:]PORT, "
                                    "e.g. 8080, 127.0.0.1:8080 or [::1]:8080 (port 0: any free "
                                    "one)"},
        {"shop s.ini --http host.example:80",
         "--http: 'host.example:80' is not allowed; allowed: [ADDRESS:]PORT, e.g. 8080, "
         "127.0.0.1:8080 or [::1]:8080 (port 0: any free one)"},
    };
    for (const auto& [arguments, error] : cases) {
        const CliOptionParser::Result result = CliOptionParser::parse(Words(arguments));
        EXPECT_EQ(result.error, QString::fromLatin1(error)) << arguments;
    }
}

TEST(CliOptionParser, HelpAndVersionNeedNoCompleteCommand) {
    for (const char* arguments : {"--help", "punch --help", "soak -h", "--version", "read -h -o"}) {
        const CliOptionParser::Result result = CliOptionParser::parse(Words(arguments));
        // "-o" without its value is still wrong, help or not.
        if (QByteArray(arguments).endsWith("-o")) {
            EXPECT_FALSE(result.ok()) << arguments;
            continue;
        }
        EXPECT_TRUE(result.ok()) << arguments << ": " << qPrintable(result.error);
        EXPECT_TRUE(result.options.help || result.options.version) << arguments;
    }
}

TEST(CliOptionParser, TimesInSecondsAndWithUnits) {
    const std::pair<const char*, std::optional<qint64>> durations[] = {
        {"90s", 90000}, {"15m", 900000}, {"2h", 7200000}, {"1h30m", 5400000}, {"500ms", 500},
        {"45", 45000},  {"1.5m", 90000}, {"2H", 7200000}, {"0s", {}},         {"", {}},
        {"m", {}},      {"5d", {}},      {"1h30", {}},    {"-5s", {}},
    };
    for (const auto& [text, ms] : durations)
        EXPECT_EQ(CliOptionParser::parseDuration(QString::fromLatin1(text)), ms) << text;
    // A comma is neither a decimal point nor a group separator: "1,000" is no thousand.
    const std::pair<const char*, std::optional<qint64>> seconds[] = {
        {"30", 30000}, {"2.5", 2500}, {"0.0004", 1}, {"0", {}},   {"-1", {}},  {"abc", {}},
        {"1e99", {}},  {"1,000", {}}, {"1,5", {}},   {"nan", {}}, {"inf", {}},
    };
    for (const auto& [text, ms] : seconds)
        EXPECT_EQ(CliOptionParser::parseSeconds(QString::fromLatin1(text)), ms) << text;
}

// A file name is taken as it is, whatever it holds: a name of bytes that are no UTF-8 (as main()
// decodes them, FileNameCodec) reaches the options unchanged.
TEST(CliOptionParser, FileNamesAreTakenExactly) {
    const QString latin1 = QString(QChar(0xDCFF)) + QStringLiteral(".nc");
    const CliOptionParser::Result result =
        CliOptionParser::parse({QStringLiteral("read"), QStringLiteral("-o"), latin1,
                                QStringLiteral("--report=") + latin1 + QStringLiteral(".json"),
                                QStringLiteral("--trace"), QStringLiteral("-x=y")});
    ASSERT_TRUE(result.ok()) << qPrintable(result.error);
    EXPECT_EQ(result.options.outputFile, latin1);
    EXPECT_EQ(result.options.reportFile, latin1 + QStringLiteral(".json"));
    EXPECT_EQ(result.options.traceFile, QStringLiteral("-x=y"));
}
