// The fanuc control family against the DNC host tool over a pty: READ and PUNCH byte for byte
// as the FANUC manuals draw them (ISO bytes, label skip, end at "%"), and each alarm the host
// provokes stops the transfer with DC3 and is reported.

#include "DialectFixture.h"
#include "DncHost.h"
#include "DncProgram.h"

#include "tape/TapeCodes.h"
#include "wire/WireEvent.h"

namespace {

QByteArray Iso(const QByteArray& text) {
    return EncodeTapeText(text, TapeIso);
}

struct ReadCase {
    const char* name;
    QByteArray tape; // as the host sends it
    QStringList program;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class FanucRead : public DialectFixture, public ::testing::WithParamInterface<ReadCase> {};

} // namespace

// The label up to the first end of block is skipped; LF, CR LF and LF CR CR are one end of block;
// the "%" after M30 ends the program and Kavro stops the reader with DC3 (93h).
TEST_P(FanucRead, ProgramArrivesBlockForBlockAndTheReaderStops) {
    const ReadCase& c = GetParam();
    play(ControlFamily::Fanuc, [](ControlSettings& s) { s.formatType = TapeIso; });
    QByteArray fromKavro;
    DncHost host(hostPort);
    host.setTrace([&](double, DncHost::Direction d, unsigned char b) {
        if (d == DncHost::Direction::FromPeer)
            fromKavro.append(char(b));
    });
    runHost([&] {
        DncSendOptions o;
        o.waitForDc1 = true;
        o.timeoutMs = kLimitMs;
        o.holdLimitMs = 300;
        host.send({c.tape}, o);
    });
    engine->read();
    ASSERT_TRUE(runUntilEnded());
    fromKavro += restFromKavro();
    EXPECT_EQ(ended, QList<EndReason>{EndReason::ProgramEnd});
    EXPECT_EQ(memory(), c.program);
    EXPECT_EQ(fromKavro.toHex(' '), QByteArray("11 93")) << "DC1 to start, DC3 at the end";
    EXPECT_FALSE(engine->lastAlarm());
}

INSTANTIATE_TEST_SUITE_P(
    Manual, FanucRead,
    ::testing::Values(
        ReadCase{"PercentLf", Iso("%\nO0001\nM30\n%"), {"O0001", "M30"}},
        ReadCase{"LeaderAndTitle",
                 QByteArray(8, '\0') + Iso("%TITLE 1\nO0001\nG00G90X-.5000\nM30\n%"),
                 {"O0001", "G00G90X-.5000", "M30"}},
        ReadCase{"CrLf", Iso("%\r\nO0001\r\nM30\r\n%"), {"O0001", "M30"}},
        ReadCase{"LfCrCr", Iso("%\n\r\rO0001\n\r\rM30\n\r\r%"), {"O0001", "M30"}},
        ReadCase{"LfStart", Iso("\nO0001\n(TOOL 1)\nM30\n%"), {"O0001", "(TOOL 1)", "M30"}},
        ReadCase{"BlockWithoutEob", Iso("%\nO0001\nM30%"), {"O0001", "M30"}}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct PunchCase {
    const char* name;
    bool lfCrCr;
    QByteArray expected;
};

void PrintTo(const PunchCase& c, std::ostream* os) {
    *os << c.name;
}

class FanucPunch : public DialectFixture, public ::testing::WithParamInterface<PunchCase> {};

} // namespace

// DC2, "%" EOB, the blocks, "%", DC4 (which ends the host's receiving); the memory's own "%"
// lines are not sent twice.
TEST_P(FanucPunch, ProgramGoesOutAsTheManualDrawsIt) {
    const PunchCase& c = GetParam();
    play(ControlFamily::Fanuc, [&](ControlSettings& s) {
        s.formatType = TapeIso;
        s.dialect.eobLfCrCr = c.lfCrCr;
    });
    engine->programMemory().setLines({"%", "O0001", "M30", "%"});
    QByteArray received;
    DncHost host(hostPort);
    runHost([&] {
        DncReceiveOptions o;
        o.endChars = {0x14};
        o.timeoutMs = kLimitMs;
        host.receive(received, o);
    });
    engine->startPunch();
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(ended, QList<EndReason>{EndReason::Completed});
    EXPECT_EQ(received.toHex(' '), c.expected.toHex(' '));
}

INSTANTIATE_TEST_SUITE_P(
    Manual, FanucPunch,
    ::testing::Values(PunchCase{"Lf", false, QByteArray::fromHex("12A50ACF303030B10A4D33300AA5")},
                      PunchCase{"LfCrCr", true,
                                QByteArray::fromHex("12A50A8D8DCF303030B10A8D8D4D33300A8D8DA5")}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct AlarmCase {
    const char* name;
    QByteArray tape;
    bool tvCheck;
    bool remoteBuffer;
    const char* number;
    const char* text;
    qint64 line;
    QStringList stored; // blocks before the alarm stay
    QByteArray fromKavro;
};

void PrintTo(const AlarmCase& c, std::ostream* os) {
    *os << c.name;
}

class FanucAlarm : public DialectFixture, public ::testing::WithParamInterface<AlarmCase> {};

} // namespace

TEST_P(FanucAlarm, HostProvokesItAndTheReaderStops) {
    const AlarmCase& c = GetParam();
    play(ControlFamily::Fanuc, [&](ControlSettings& s) {
        s.formatType = TapeIso;
        s.dialect.tvCheck = c.tvCheck;
        s.dialect.remoteBuffer = c.remoteBuffer;
    });
    QByteArray fromKavro;
    DncHost host(hostPort);
    host.setTrace([&](double, DncHost::Direction d, unsigned char b) {
        if (d == DncHost::Direction::FromPeer)
            fromKavro.append(char(b));
    });
    runHost([&] {
        DncSendOptions o;
        o.waitForDc1 = true;
        o.timeoutMs = kLimitMs;
        o.holdLimitMs = 300;
        host.send({c.tape}, o);
    });
    engine->read();
    ASSERT_TRUE(runUntilEnded());
    fromKavro += restFromKavro();
    EXPECT_EQ(ended, QList<EndReason>{EndReason::Alarm});
    ASSERT_TRUE(engine->lastAlarm());
    EXPECT_EQ(engine->lastAlarm()->number, QLatin1String(c.number));
    EXPECT_EQ(engine->lastAlarm()->text, QLatin1String(c.text));
    EXPECT_EQ(engine->lastAlarm()->line, c.line);
    const QString shown =
        QStringLiteral("ALARM %1 %2").arg(QLatin1String(c.number), QLatin1String(c.text));
    EXPECT_TRUE(redTexts.contains(shown)) << qPrintable(redTexts.join(QLatin1Char('|')));
    EXPECT_EQ(engine->statusText(), shown);
    EXPECT_EQ(memory(), c.stored);
    EXPECT_EQ(fromKavro.toHex(' '), c.fromKavro.toHex(' '));
    EXPECT_TRUE(AlarmRecorded(*engine, shown)) << "the wire monitor shows the alarm";
}

INSTANTIATE_TEST_SUITE_P(Alarms, FanucAlarm,
                         ::testing::Values(
                             // A host sending plain ASCII on an 8-bit port: "1" is 31h, odd parity.
                             AlarmCase{"ThPlainAscii",
                                       Iso("%\nO0001\n") + "G1X1\n" + Iso("M30\n%"),
                                       false,
                                       false,
                                       "001",
                                       "TH PARITY ALARM",
                                       2,
                                       {"O0001"},
                                       QByteArray::fromHex("1193")},
                             AlarmCase{"ThLowerCase",
                                       Iso("%\nO0001\nM30\ng1\n%"),
                                       false,
                                       false,
                                       "001",
                                       "TH PARITY ALARM",
                                       3,
                                       {"O0001", "M30"},
                                       QByteArray::fromHex("1193")},
                             AlarmCase{"ThWithRemoteBuffer",
                                       Iso("%\nO0001;\n%"),
                                       false,
                                       true,
                                       "001",
                                       "TH PARITY ALARM",
                                       1,
                                       {},
                                       QByteArray::fromHex("119315")},
                             // F13's count: "G00G90X.5000" LF is 13 characters.
                             AlarmCase{"TvOddBlock",
                                       Iso("%\nO0001\nG00G90X-.5000\nG00G90X.5000\nM30\n%"),
                                       true,
                                       false,
                                       "002",
                                       "TV PARITY ALARM",
                                       3,
                                       {"O0001", "G00G90X-.5000"},
                                       QByteArray::fromHex("1193")},
                             AlarmCase{"TvComment",
                                       Iso("%\nO0001\n(TOOL 1)\nM30\n%"),
                                       true,
                                       false,
                                       "002",
                                       "TV PARITY ALARM",
                                       2,
                                       {"O0001"},
                                       QByteArray::fromHex("1193")},
                             // The host tool's odd block: G4 after O0001.
                             AlarmCase{"TvHostsOddBlock",
                                       Iso(WithOddBlock("%\nO0001\nM30\n%", 1)),
                                       true,
                                       false,
                                       "002",
                                       "TV PARITY ALARM",
                                       2,
                                       {"O0001"},
                                       QByteArray::fromHex("1193")}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {
class FanucOverrun : public DialectFixture {};
} // namespace

// The drip feed holds the host with DC3; a host that sends on regardless overflows the buffer.
TEST_F(FanucOverrun, HostIgnoringDc3GivesAlarm087) {
    play(ControlFamily::Fanuc, [](ControlSettings& s) {
        s.formatType = TapeIso;
        s.dripFeed = true;
        s.fastDripFeed = true;
    });
    std::vector<QByteArray> lines{Iso("%\nO0001\n")};
    for (int i = 0; i < 400; ++i)
        lines.push_back(Iso("N" + QByteArray::number(i) + "G01X1.\n"));
    DncHost host(hostPort);
    runHost([&] {
        DncSendOptions o;
        o.waitForDc1 = true;
        o.ignoreDc3 = true;
        o.lineDelayMs = 5;
        o.timeoutMs = kLimitMs;
        o.holdLimitMs = 0;
        host.send(lines, o);
    });
    engine->read();
    ASSERT_TRUE(RunEventsUntil([&] { return !engine->activeTransfer(); }, kLimitMs));
    host.requestStop();
    hostThread.join();
    EXPECT_EQ(ended, QList<EndReason>{EndReason::Alarm});
    ASSERT_TRUE(engine->lastAlarm());
    EXPECT_EQ(engine->lastAlarm()->number, QStringLiteral("087"));
    EXPECT_EQ(engine->lastAlarm()->text, QStringLiteral("BUFFER OVERFLOW"));
    EXPECT_GT(memory().size(), 0) << "the blocks before the alarm stay";
}
