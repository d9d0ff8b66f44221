// The heidenhain control family against the DNC host tool over a pty: the standard protocol and
// the blockwise protocol with block check characters, byte for byte as the TNC manuals draw them,
// and each message the host provokes.

#include "DialectFixture.h"
#include "DncBlockHost.h"
#include "DncHost.h"

#include "tape/BlockCheck.h"

namespace {

const QStringList kProgram1{"0 BEGIN PGM 1 MM", "1 TOOL DEF 1 L+0 R+3", "2 TOOL CALL 1 Z S1000",
                            "26 END PGM 1 MM"};
const QStringList kProgram2{"0 BEGIN PGM 2 MM", "1 L Z+100 R0 FMAX M2", "2 END PGM 2 MM"};

std::vector<QByteArray> Lines(const QStringList& program, const QByteArray& end = "\r\n") {
    std::vector<QByteArray> lines;
    for (const QString& line : program)
        lines.push_back(line.toLatin1() + end);
    return lines;
}

QByteArray Text(const QStringList& program, const QByteArray& end) {
    QByteArray bytes;
    for (const QString& line : program)
        bytes += line.toLatin1() + end;
    return bytes;
}

struct StandardReadCase {
    const char* name;
    QStringList sent;
    QString programName;
    bool eotAfterEtx;
    QStringList stored;
    QByteArray fromKavro;
    std::optional<EndReason> end; // none: the READ goes on (it waits for RESET)
};

void PrintTo(const StandardReadCase& c, std::ostream* os) {
    *os << c.name;
}

class HeidenhainStandardRead : public DialectFixture,
                               public ::testing::WithParamInterface<StandardReadCase> {};

} // namespace

TEST_P(HeidenhainStandardRead, LinesUpToEtx) {
    const StandardReadCase& c = GetParam();
    play(ControlFamily::Heidenhain, [&](ControlSettings& s) {
        s.dialect.programName = c.programName;
        s.dialect.eotAfterEtx = c.eotAfterEtx;
    });
    DncHost host(hostPort);
    QByteArray fromKavro;
    host.setTrace([&](double, DncHost::Direction d, unsigned char b) {
        if (d == DncHost::Direction::FromPeer)
            fromKavro.append(char(b));
    });
    runHost([&] {
        DncSendOptions o;
        o.waitForDc1 = true;
        o.endChar = 0x03;
        o.timeoutMs = kLimitMs;
        o.lingerMs = 0;
        std::vector<QByteArray> lines{QByteArray(20, '\0')};
        for (const QByteArray& line : Lines(c.sent))
            lines.push_back(line);
        host.send(lines, o);
    });
    engine->read();
    if (c.end) {
        ASSERT_TRUE(runUntilEnded());
        EXPECT_EQ(ended, QList<EndReason>{*c.end});
    } else {
        hostThread.join();
        RunEventsUntil([] { return false; }, 300);
        EXPECT_TRUE(ended.isEmpty());
        EXPECT_EQ(engine->mode(), ControlMode::Reading) << "waits for RESET";
    }
    EXPECT_EQ(memory(), c.stored);
    EXPECT_EQ((fromKavro + restFromKavro()).toHex(' '), c.fromKavro.toHex(' '));
}

INSTANTIATE_TEST_SUITE_P(
    Manual, HeidenhainStandardRead,
    ::testing::Values(
        StandardReadCase{"OneProgram", kProgram1, "", true, kProgram1, "\x11\x04",
                         EndReason::ProgramEnd},
        StandardReadCase{"NoEotAfterEtx", kProgram1, "", false, kProgram1, "\x11",
                         EndReason::ProgramEnd},
        StandardReadCase{"SeveralPrograms", kProgram1 + kProgram2, "", true, kProgram1 + kProgram2,
                         "\x11\x04", EndReason::ProgramEnd},
        StandardReadCase{"TheOneAskedFor", kProgram1 + kProgram2, "2", true, kProgram2, "\x11\x04",
                         EndReason::ProgramEnd},
        StandardReadCase{
            "NameNotThere", kProgram1 + kProgram2, "3", true, {}, "\x11", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {
class Heidenhain : public DialectFixture {};
} // namespace

TEST_F(Heidenhain, StandardPunchSendsNulsLinesEtxEot) {
    play(ControlFamily::Heidenhain);
    engine->programMemory().setLines(kProgram1);
    QByteArray received;
    DncHost host(hostPort);
    runHost([&] {
        DncReceiveOptions o;
        o.endChars = {0x04};
        o.timeoutMs = kLimitMs;
        host.receive(received, o);
    });
    engine->startPunch();
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(ended, QList<EndReason>{EndReason::Completed});
    // The EOT ends the host's receiving.
    EXPECT_EQ(received, QByteArray(50, '\0') + Text(kProgram1, "\r\n") + "\x03");
}

TEST_F(Heidenhain, ReadEndingInsideAProgramIsIncomplete) {
    play(ControlFamily::Heidenhain);
    DncHost host(hostPort);
    runHost([&] {
        DncSendOptions o;
        o.waitForDc1 = true;
        o.endChar = 0x03;
        o.timeoutMs = kLimitMs;
        o.lingerMs = 0;
        host.send(Lines(kProgram1.mid(0, 2)), o);
    });
    engine->read();
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(ended, QList<EndReason>{EndReason::Alarm});
    ASSERT_TRUE(engine->lastAlarm());
    EXPECT_EQ(engine->lastAlarm()->text, QStringLiteral("PROGRAM INCOMPLETE"));
    EXPECT_EQ(redTexts, QStringList{"PROGRAM INCOMPLETE"});
    EXPECT_EQ(memory(), kProgram1.mid(0, 2)) << "what came stays";
}

namespace {

struct BlockPunchCase {
    const char* name;
    bool bccNotControl;
    bool dc1AfterBlock;
    QByteArray firstBlock; // the first data block as it goes on the wire
};

void PrintTo(const BlockPunchCase& c, std::ostream* os) {
    *os << c.name;
}

class HeidenhainBlockPunch : public DialectFixture,
                             public ::testing::WithParamInterface<BlockPunchCase> {};

} // namespace

// Header with A, every line as a block, each acknowledged, then ETX EOT.
TEST_P(HeidenhainBlockPunch, EveryLineAsABlockWithItsBcc) {
    const BlockPunchCase& c = GetParam();
    play(ControlFamily::Heidenhain, [&](ControlSettings& s) {
        s.dialect.blockwise = true;
        s.dialect.bccNotControl = c.bccNotControl;
        s.dialect.dc1AfterBlock = c.dc1AfterBlock;
    });
    engine->programMemory().setLines(kProgram1);
    std::vector<QByteArray> lines;
    DncBlockHost host(hostPort);
    DncBlockOutcome outcome = DncBlockOutcome::LineLost;
    runHost([&] {
        DncBlockOptions o;
        o.bccNotControl = c.bccNotControl;
        outcome = host.receive(lines, o);
    });
    engine->startPunch();
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(outcome, DncBlockOutcome::Done);
    EXPECT_EQ(ended, QList<EndReason>{EndReason::Completed});
    EXPECT_EQ(lines, Lines(kProgram1, ""));
    EXPECT_TRUE(host.headerBccRight());
    EXPECT_EQ(host.header(), BlockCheck::Frame(BlockCheck::SOH, "H1A", c.bccNotControl));
    const QByteArray dc1 = c.dc1AfterBlock ? "\x11" : "";
    EXPECT_TRUE(host.fromPeer().startsWith(host.header() + dc1 + c.firstBlock + dc1))
        << host.fromPeer().toHex(' ').constData();
    EXPECT_TRUE(host.fromPeer().endsWith("\x03\x04"));
    EXPECT_EQ(engine->counters().linesSent, kProgram1.size());
}

INSTANTIATE_TEST_SUITE_P(Manual, HeidenhainBlockPunch,
                         ::testing::Values(BlockPunchCase{"Plain", false, true,
                                                          "\x02"
                                                          "0 BEGIN PGM 1 MM\x17\x09"},
                                           // The TNC 360 manual's block: a blank before ETB lifts
                                           // the BCC from 09h to 29h.
                                           BlockPunchCase{"BccNotControl", true, true,
                                                          "\x02"
                                                          "0 BEGIN PGM 1 MM \x17\x29"},
                                           BlockPunchCase{"NoDc1", false, false,
                                                          "\x02"
                                                          "0 BEGIN PGM 1 MM\x17\x09"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Heidenhain, BlockwiseReadAsksByHeaderAndAcknowledgesEachBlock) {
    play(ControlFamily::Heidenhain, [](ControlSettings& s) {
        s.dialect.blockwise = true;
        s.dialect.programName = QStringLiteral("15");
    });
    DncBlockHost host(hostPort);
    DncBlockOutcome outcome = DncBlockOutcome::LineLost;
    runHost([&] {
        DncBlockOptions o;
        o.wrongBccBlock = 1; // once: NAK, and the block again
        outcome = host.send(Lines(kProgram1, ""), o);
    });
    engine->read();
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(outcome, DncBlockOutcome::Done);
    EXPECT_EQ(ended, QList<EndReason>{EndReason::ProgramEnd});
    EXPECT_EQ(memory(), kProgram1);
    EXPECT_EQ(host.blocksRepeated(), 1);
    // The manual's header: SOH H 1 5 E ETB, BCC 1Fh.
    EXPECT_EQ(host.header(), QByteArray("\x01H15E\x17\x1F"));
    EXPECT_EQ(host.fromPeer(),
              QByteArray("\x01H15E\x17\x1F\x11") + "\x06\x15\x06\x06\x06" + "\x04");
}

namespace {

struct BlockAlarmCase {
    const char* name;
    bool punch; // Kavro punches (else it reads)
    DncBlockOptions host;
    QString text;
    qint64 line;
};

void PrintTo(const BlockAlarmCase& c, std::ostream* os) {
    *os << c.name;
}

DncBlockOptions With(const std::function<void(DncBlockOptions&)>& edit) {
    DncBlockOptions o;
    o.timeoutMs = 5000;
    edit(o);
    return o;
}

class HeidenhainBlockAlarm : public DialectFixture,
                             public ::testing::WithParamInterface<BlockAlarmCase> {};

} // namespace

// Each ends the transfer with EOT, shows the message in red and is reported.
TEST_P(HeidenhainBlockAlarm, HostProvokesItAndKavroSendsEot) {
    const BlockAlarmCase& c = GetParam();
    play(ControlFamily::Heidenhain, [](ControlSettings& s) {
        s.dialect.blockwise = true;
        s.dialect.ackTimeoutMs = 300;
        s.dialect.programName = QStringLiteral("1");
    });
    DncBlockHost host(hostPort);
    DncBlockOutcome outcome = DncBlockOutcome::LineLost;
    std::vector<QByteArray> lines;
    runHost([&] {
        outcome = c.punch ? host.receive(lines, c.host) : host.send(Lines(kProgram1, ""), c.host);
    });
    if (c.punch) {
        engine->programMemory().setLines(kProgram1);
        engine->startPunch();
    } else {
        engine->read();
    }
    ASSERT_TRUE(RunEventsUntil([&] { return !engine->activeTransfer(); }, kLimitMs));
    hostThread.join();
    EXPECT_EQ(ended, QList<EndReason>{EndReason::Alarm});
    ASSERT_TRUE(engine->lastAlarm());
    EXPECT_EQ(engine->lastAlarm()->text, c.text);
    EXPECT_EQ(engine->lastAlarm()->line, c.line);
    EXPECT_EQ(redTexts, QStringList{c.text});
    EXPECT_TRUE(AlarmRecorded(*engine, c.text));
    EXPECT_TRUE((host.fromPeer() + restFromKavro()).contains('\x04')) << "EOT tells the host";
}

INSTANTIATE_TEST_SUITE_P(
    Messages, HeidenhainBlockAlarm,
    ::testing::Values(BlockAlarmCase{"NakSentThreeTimes", false, With([](DncBlockOptions& o) {
                                         o.wrongBccBlock = 2;
                                         o.wrongBccTimes = 3;
                                     }),
                                     "TRANSFERRED DATA INCORRECT M", 3},
                      BlockAlarmCase{"NakReceivedThreeTimes", true, With([](DncBlockOptions& o) {
                                         o.nakBlock = 1;
                                         o.nakTimes = 3;
                                     }),
                                     "TRANSFERRED DATA INCORRECT E", 2},
                      BlockAlarmCase{"LateAck", true, With([](DncBlockOptions& o) {
                                         o.lateAckFrom = 2;
                                         o.lateAckMs = 1000;
                                     }),
                                     "TRANSFERRED DATA INCORRECT N", 2},
                      BlockAlarmCase{"LateHeaderAckOnRead", false, With([](DncBlockOptions& o) {
                                         o.lateAckFrom = 0;
                                         o.lateAckMs = 1000;
                                     }),
                                     "TRANSFERRED DATA INCORRECT N", 1},
                      BlockAlarmCase{"HostErrorText", false, With([](DncBlockOptions& o) {
                                         o.errorAtBlock = 1;
                                         o.errorText = "FILE NOT FOUND";
                                     }),
                                     "FILE NOT FOUND", 2}),
    [](const auto& info) { return std::string(info.param.name); });
