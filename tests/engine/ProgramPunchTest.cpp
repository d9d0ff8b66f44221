#include "TransferFixture.h"

#include "tape/TapeCodes.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

const QStringList kProgram = {"%", "N10 G01 X1.", "%"};

struct PunchCase {
    const char* name;
    const char* format;
    const char* endChar;
    const char* expectedHex;
};

void PrintTo(const PunchCase& c, std::ostream* os) {
    *os << c.name;
}

class PunchBytes : public TransferFixture, public ::testing::WithParamInterface<PunchCase> {};

// Lines of 600 characters: three fill the port's output buffer to less than 300 bytes of room,
// so with the device holding its output the punch writes three and waits.
QStringList LongLines(int count) {
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(QStringLiteral("N%1").arg(i + 1).leftJustified(600, QLatin1Char('X')));
    return lines;
}

QByteArray Punched(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toLatin1() + "\r\n";
    return bytes;
}

} // namespace

TEST_P(PunchBytes, SendsExactlyTheEncodedLinesAndTheRawEndCharacter) {
    const PunchCase& c = GetParam();
    selectTapeCode(QString::fromLatin1(c.format));
    selectEndChar(QString::fromLatin1(c.endChar));
    setProgram(kProgram);
    punch();
    EXPECT_EQ(device->written().toHex(' '), hex(c.expectedHex).toHex(' '));
    EXPECT_EQ(mode(), ControlMode::Listening) << "a punch that ended by itself";
    EXPECT_EQ(engine->activeLine(), 0);
    EXPECT_FALSE(engine->isEditIndicatorOn());
}

INSTANTIATE_TEST_SUITE_P(Formats, PunchBytes,
                         ::testing::Values(PunchCase{"AsciiEtx", "ASCII", "#3",
                                                     "250D0A"
                                                     "4E313020473031205831 2E0D0A"
                                                     "250D0A"
                                                     "03"},
                                           PunchCase{"IsoEot", "ISO", "#4",
                                                     "A58D0A"
                                                     "4EB130A04730B1A0D8B12E8D0A"
                                                     "A58D0A"
                                                     "04"},
                                           PunchCase{"EiaDc4", "EIA", "#20",
                                                     "0B1080"
                                                     "45012010672001103701 6B1080"
                                                     "0B1080"
                                                     "14"},
                                           PunchCase{"EiaEotStaysRaw", "EIA", "#4",
                                                     "0B1080"
                                                     "450120106720011037016B1080"
                                                     "0B1080"
                                                     "04"},
                                           PunchCase{"NoEndCharacterSelected", "ASCII", "",
                                                     "250D0A"
                                                     "4E3130204730312058312E0D0A"
                                                     "250D0A"}),
                         [](const auto& info) { return std::string(info.param.name); });

// DC4 follows the last line only after the pause, during which the control stays live: a key
// pressed meanwhile acts at once.
TEST_F(TransferFixture, Dc4FollowsOnlyAfterThePause) {
    ControlEngineTestSeam::setEndCharacterPauseMs(*engine, 300);
    setProgram(kProgram);
    engine->startPunch();
    const QByteArray lines = "%\r\nN10 G01 X1.\r\n%\r\n";
    ASSERT_TRUE(RunEventsUntil([&] { return device->written() == lines; }));
    QElapsedTimer sinceLines;
    sinceLines.start();
    engine->sendXoff();
    EXPECT_EQ(device->written(), lines + "\x13") << "the panel is live during the pause";
    ASSERT_TRUE(runUntilEnded(0));
    EXPECT_GE(sinceLines.elapsed(), 250);
    EXPECT_EQ(device->written(), lines + "\x13\x14");
}

TEST_F(TransferFixture, EmptyProgramStillSendsTheEndCharacterAndDrivesRts) {
    selectEndChar(QStringLiteral("#3"));
    punch();
    EXPECT_EQ(device->written(), QByteArray("\x03"));
    EXPECT_EQ(logOf({"RTS:", "W:"}), (QStringList{"RTS:0", "RTS:1", "W:03", "RTS:0"}))
        << "settings applied (Xon/Xoff: RTS off), RTS on, end character, RTS off";
    EXPECT_EQ(lines(), QStringList{QString()})
        << "the final active-line move leaves one empty line";
}

TEST_F(TransferFixture, CtsAlwaysOnKeepsRtsUpAfterThePunch) {
    change([](ControlSettings& s) { s.ctsAlways = true; });
    selectEndChar(QStringLiteral("#3"));
    setProgram({"N10"});
    punch();
    EXPECT_EQ(logOf({"RTS:"}), (QStringList{"RTS:1", "RTS:1"}));
    EXPECT_TRUE(engine->lamp(Lamp::Cts));
}

TEST_F(TransferFixture, PunchTurnsTheXonLampOnAndLeavesTheReceiverListening) {
    engine->sendXoff();
    engine->reset();
    ASSERT_EQ(mode(), ControlMode::Stopped);
    setProgram({"N10"});
    punch();
    EXPECT_TRUE(engine->lamp(Lamp::Xon));
    EXPECT_EQ(mode(), ControlMode::Listening);
    receive("N20\n");
    EXPECT_EQ(lines(), (QStringList{"N10", "N20"})) << "text sent back is appended";
}

TEST_F(TransferFixture, SlowDeviceLosesNoLine) {
    // A long line fills the output buffer: the room falls far below 300 bytes, and the next
    // line must wait for it rather than be dropped.
    QStringList program;
    for (int i = 0; i < 120; ++i) {
        program.append(
            QStringLiteral("N%1 G01 X12.123 Y-45.456 F1200").arg(i, 6, 10, QLatin1Char('0')));
        if (i % 40 == 7)
            program.append(QString(1900, QLatin1Char('Y')));
    }
    setProgram(program);
    selectEndChar(QStringLiteral("#3"));
    change([](ControlSettings& s) { s.baudRate = 115200; });
    device->setDrainPerQuery(40);
    qint64 mostQueued = 0;
    QObject::connect(engine.get(), &ControlEngine::activeLineChanged,
                     [&] { mostQueued = std::max(mostQueued, device->queued()); });
    punch();
    EXPECT_EQ(device->written(), Punched(program) + "\x03");
    EXPECT_GT(mostQueued, 1500) << "the output buffer filled: the punch had to wait for room";
}

// The output stalls (nobody reads the other end): RESET still stops the punch, which then sends
// no further line but its end character.
TEST_F(TransferFixture, ResetEndsAWaitForRoomThatNeverComes) {
    const QStringList program = LongLines(6);
    setProgram(program);
    selectEndChar(QStringLiteral("#3"));
    device->holdOutput();
    engine->startPunch();
    QTest::qWait(30);
    ASSERT_EQ(device->written(), Punched(program.mid(0, 3))) << "three lines, then no room";
    engine->reset();
    ASSERT_TRUE(runUntilEnded(0)) << "RESET did not end the wait for room";
    EXPECT_EQ(device->written(), Punched(program.mid(0, 3)) + "\x14\x13\x03")
        << "no further line: RESET's DC4 DC3, then the end character";
    EXPECT_EQ(logOf({"RTS:"}).last(), QStringLiteral("RTS:0"));
    EXPECT_EQ(mode(), ControlMode::Stopped);
    EXPECT_EQ(engine->activeLine(), 0);
    EXPECT_EQ(ended.last().second, EndReason::Reset);
}

TEST_F(TransferFixture, ClosedPortDropsEveryLineAndThePunchEnds) {
    comm().Close();
    setProgram(kProgram);
    punch();
    EXPECT_TRUE(device->written().isEmpty());
    EXPECT_FALSE(engine->isPunchRunning());
    EXPECT_EQ(engine->activeLine(), 0);
}

// Keys pressed while a punch waits for room (the device holds its output): what the punch does.
namespace {

struct KeyCase {
    const char* name;
    std::function<void(ControlEngine&)> press;
    const char* afterLines; // what follows the three lines on the wire
    bool punchStillRuns;    // the key leaves the punch running
    EndReason reason;       // how the punch ended
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyDuringPunch : public TransferFixture, public ::testing::WithParamInterface<KeyCase> {};

} // namespace

TEST_P(KeyDuringPunch, EndsItAsDefined) {
    const KeyCase& c = GetParam();
    selectEndChar(QStringLiteral("#4"));
    const QStringList program = LongLines(6);
    setProgram(program);
    device->holdOutput();
    engine->startPunch();
    QTest::qWait(20);
    ASSERT_EQ(device->written(), Punched(program.mid(0, 3)));
    statusHistory.clear();
    c.press(*engine);
    EXPECT_EQ(engine->isPunchRunning(), c.punchStillRuns);
    device->holdOutput(false);
    device->drain(1 << 20);
    ASSERT_TRUE(RunEventsUntil([&] { return !engine->isPunchRunning(); }));
    QByteArray wire = device->written();
    ASSERT_TRUE(wire.startsWith(Punched(program.mid(0, 3))));
    wire.remove(0, Punched(program.mid(0, 3)).size());
    EXPECT_EQ(wire.toHex(' '), QByteArray(c.afterLines).toHex(' '));
    ASSERT_FALSE(ended.isEmpty());
    const auto punchEnd = std::find_if(
        ended.cbegin(), ended.cend(), [](const auto& e) { return e.first == TransferKind::Punch; });
    ASSERT_NE(punchEnd, ended.cend());
    EXPECT_EQ(punchEnd->second, c.reason);
    EXPECT_EQ(std::count_if(ended.cbegin(), ended.cend(),
                            [](const auto& e) { return e.first == TransferKind::Punch; }),
              1)
        << "one punch, one end";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDuringPunch,
    ::testing::Values(
        // READ ends the punch at once (end character, RTS off), then reads: DC1.
        KeyCase{"Read", [](ControlEngine& e) { e.read(); }, "\x04\x11", false,
                EndReason::Superseded},
        // DELETE ends it at once, then empties the memory.
        KeyCase{"Delete", [](ControlEngine& e) { e.deleteProgram(); }, "\x04", false,
                EndReason::Reset},
        // A program loaded ends it at once.
        KeyCase{"LoadProgram", [](ControlEngine& e) { e.loadProgram({"X1"}); }, "\x04", false,
                EndReason::Reset},
        // RESET: no further line; its DC4 DC3, then the end character.
        KeyCase{"Reset", [](ControlEngine& e) { e.reset(); }, "\x14\x13\x04", false,
                EndReason::Reset}),
    [](const auto& info) { return std::string(info.param.name); });

// PUNCH pressed again sends the whole program once, with one end character.
TEST_F(TransferFixture, PunchPressedTwiceSendsTheProgramOnce) {
    const QStringList program = LongLines(6);
    setProgram(program);
    selectEndChar(QStringLiteral("#3"));
    device->holdOutput();
    engine->startPunch();
    QTest::qWait(20);
    engine->startPunch();
    EXPECT_EQ(engine->statusText(), "PUNCH: a punch is running already");
    device->holdOutput(false);
    device->drain(1 << 20);
    ASSERT_TRUE(runUntilEnded(0));
    EXPECT_EQ(device->written(), Punched(program) + "\x03");
}

// A shorter program in the memory (lines removed by editing while the punch runs) ends the line
// loop at the first missing index; the punch finishes as after RESET.
TEST_F(TransferFixture, LinesRemovedWhileThePunchRunsEndItsLineLoop) {
    const QStringList program = LongLines(6);
    setProgram(program);
    selectEndChar(QStringLiteral("#4"));
    device->holdOutput();
    engine->startPunch();
    QTest::qWait(20);
    memory().setLines(program.mid(0, 4));
    device->holdOutput(false);
    device->drain(1 << 20);
    ASSERT_TRUE(runUntilEnded(0));
    EXPECT_EQ(device->written(), Punched(program.mid(0, 4)) + "\x04");
    EXPECT_EQ(logOf({"RTS:"}).last(), QStringLiteral("RTS:0"));
    EXPECT_EQ(engine->activeLine(), 0);
}

TEST_F(TransferFixture, FeedHoldHoldsBeforeTheNextLineUntilItEnds) {
    selectEndChar(QStringLiteral("#3"));
    setProgram({"N10", "N20"});
    ControlEngineTestSeam::setFeedHold(*engine, true);
    engine->startPunch();
    QTest::qWait(30);
    EXPECT_TRUE(device->written().isEmpty()) << "held before the first line";
    EXPECT_EQ(engine->activeLine(), 0) << "the held line is already the active line";
    EXPECT_TRUE(engine->isPunchRunning());
    ControlEngineTestSeam::setFeedHold(*engine, false);
    ASSERT_TRUE(runUntilEnded(0));
    EXPECT_EQ(device->written(), QByteArray("N10\r\nN20\r\n\x03"));
}

// The drip feed's ticks hold and release a punch too, and the panel stays live meanwhile.
TEST_F(TransferFixture, DripFeedTicksHoldAndReleaseThePunch) {
    selectEndChar(QStringLiteral("#3"));
    setProgram({"N10", "N20"});
    ControlEngineTestSeam::dripFeedTick(*engine); // pauses the host: DC3, and the punch holds
    device->clearRecord();
    engine->startPunch();
    QTest::qWait(30);
    EXPECT_TRUE(device->written().isEmpty());
    ControlEngineTestSeam::dripFeedTick(*engine); // resumes: DC1
    ASSERT_TRUE(runUntilEnded(0));
    EXPECT_EQ(device->written(), QByteArray("\x11N10\r\nN20\r\n\x03"));
}

TEST_F(TransferFixture, ResetEndsAPunchHeldByFeedHold) {
    selectEndChar(QStringLiteral("#3"));
    setProgram({"N10", "N20"});
    ControlEngineTestSeam::setFeedHold(*engine, true);
    engine->startPunch();
    QTest::qWait(20);
    engine->reset();
    ASSERT_TRUE(runUntilEnded(0));
    EXPECT_EQ(device->written(), QByteArray("\x14\x13\x03"));
    EXPECT_FALSE(engine->feedHold());
}

TEST_F(TransferFixture, HostTextDuringAPunchIsDroppedAndItsDc4EndsThePunch) {
    const QStringList program = LongLines(6);
    setProgram(program);
    device->holdOutput();
    engine->startPunch();
    QTest::qWait(20);
    receive("ECHO\n\x14");
    device->holdOutput(false);
    device->drain(1 << 20);
    ASSERT_TRUE(runUntilEnded(0));
    EXPECT_EQ(lines(), program) << "the host's line is dropped";
    EXPECT_EQ(device->written(), Punched(program.mid(0, 3)) + "\x14\x13"
                                                              "\x14")
        << "three lines, RESET's DC4 DC3, and the end character after the pause";
    EXPECT_EQ(mode(), ControlMode::Stopped);
    EXPECT_EQ(ended.last().second, EndReason::EndCharacter);
}

TEST_F(TransferFixture, TestProgramGoesOutInTheCurrentTapeCode) {
    ControlEngineTestSeam::setTapeCode(*engine, TapeIso);
    engine->sendTestProgram();
    EXPECT_EQ(PunchJob::testProgram().size(), 18);
    EXPECT_EQ(device->written().toHex(' '), hex("A58D0A"
                                                "28D8AAA0A98D0A"
                                                "4D33308D0A"
                                                "A58D0A")
                                                .toHex(' '));
    EXPECT_TRUE(logOf({"RTS:"}).isEmpty());
    EXPECT_FALSE(engine->isPunchRunning());
}

TEST_F(TransferFixture, EndCharacterButtonSendsOneRawDc4) {
    ControlEngineTestSeam::setTapeCode(*engine, TapeEia);
    engine->sendEndCharacter();
    EXPECT_EQ(device->written(), QByteArray("\x14"));
}
