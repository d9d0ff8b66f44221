// The sinumerik control family against the DNC host tool over a pty: the punched tape format with
// its "%_N_..._MPF" and ";$PATH=" lines, the end-of-transmission character, and the V24 option
// bits that change the bytes.

#include "DialectFixture.h"
#include "DncHost.h"

namespace {

struct PunchCase {
    const char* name;
    unsigned v24;
    QStringList memory;
    QByteArray expected;
};

void PrintTo(const PunchCase& c, std::ostream* os) {
    *os << c.name;
}

class SinumerikPunch : public DialectFixture, public ::testing::WithParamInterface<PunchCase> {};

} // namespace

// The end-of-transmission character (1Ah) follows and ends the host's receiving.
TEST_P(SinumerikPunch, TapeFormatAsTheOperatorsGuideShowsIt) {
    const PunchCase& c = GetParam();
    play(ControlFamily::Sinumerik, [&](ControlSettings& s) {
        s.dialect.v24Controls = c.v24;
        s.dialect.programName = QStringLiteral("SHAFT123");
    });
    engine->programMemory().setLines(c.memory);
    QByteArray received;
    DncHost host(hostPort);
    runHost([&] {
        DncReceiveOptions o;
        o.endChars = {0x1A};
        o.timeoutMs = kLimitMs;
        host.receive(received, o);
    });
    engine->startPunch();
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(ended, QList<EndReason>{EndReason::Completed});
    EXPECT_EQ(received, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Guide, SinumerikPunch,
    ::testing::Values(
        PunchCase{"Default",
                  0x4C,
                  {"N10 G0 X0", "M30"},
                  "%_N_SHAFT123_MPF\r\n;$PATH=/_N_MPF_DIR\r\nN10 G0 X0\r\nM30\r\n"},
        PunchCase{"LfOnly",
                  0x48,
                  {"N10 G0 X0", "M30"},
                  "%_N_SHAFT123_MPF\n;$PATH=/_N_MPF_DIR\nN10 G0 X0\nM30\n"},
        PunchCase{"HeaderOfItsOwn",
                  0x4C,
                  {"%_N_SPIGOT_MPF", ";$PATH=/_N_WKS_DIR/_N_SPIGOT_WPD", "N10 G0 X0", "M30"},
                  "%_N_SPIGOT_MPF\r\n;$PATH=/_N_WKS_DIR/_N_SPIGOT_WPD\r\nN10 G0 X0\r\nM30\r\n"},
        PunchCase{"NotTapeFormat", 0x0C, {"N10 G0 X0", "M30"}, "N10 G0 X0\r\nM30\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct ReadCase {
    const char* name;
    unsigned v24;
    QByteArray tape;
    QStringList stored;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class SinumerikRead : public DialectFixture, public ::testing::WithParamInterface<ReadCase> {};

const QByteArray kTape = "%_N_SHAFT123_MPF\r\n;$PATH=/_N_MPF_DIR\r\nN10 G0 X0\r\nM30\r\n";
const QStringList kStored{"%_N_SHAFT123_MPF", ";$PATH=/_N_MPF_DIR", "N10 G0 X0", "M30"};

} // namespace

TEST_P(SinumerikRead, HeaderKeptAndTheEndCharacterEndsIt) {
    const ReadCase& c = GetParam();
    play(ControlFamily::Sinumerik, [&](ControlSettings& s) { s.dialect.v24Controls = c.v24; });
    QByteArray fromKavro;
    DncHost host(hostPort);
    host.setTrace([&](double, DncHost::Direction d, unsigned char b) {
        if (d == DncHost::Direction::FromPeer)
            fromKavro.append(char(b));
    });
    engine->read();
    runHost([&] {
        DncSendOptions o;
        o.timeoutMs = kLimitMs;
        o.lingerMs = 0;
        o.delayMs = 50;
        host.send({c.tape}, o);
    });
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(ended, QList<EndReason>{EndReason::ProgramEnd});
    EXPECT_EQ(memory(), c.stored);
    EXPECT_EQ(fromKavro + restFromKavro(), QByteArray()) << "READ sends nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Guide, SinumerikRead,
    ::testing::Values(
        ReadCase{"Default", 0x4C, QByteArray(10, '\0') + kTape + "\x1a", kStored},
        ReadCase{"LeaderLinesBeforeThePercent", 0x4C, "\x12\r\nleader\r\n" + kTape + "\x1a",
                 kStored},
        // Bit 0 with Xon/Xoff: what comes before the host's DC1 is thrown away.
        ReadCase{"StartWithXon", 0x4D, "N99 JUNK\r\n\x11" + kTape + "\x1a", kStored},
        // Bit 2 off: the program memory keeps no CR either.
        ReadCase{"WithoutCrLfBit", 0x48, "%_N_A_MPF\r\nM30\r\n\x1a", {"%_N_A_MPF", "M30"}}),
    [](const auto& info) { return std::string(info.param.name); });
