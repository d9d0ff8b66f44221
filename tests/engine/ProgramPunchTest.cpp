#include "TransferFixture.h"

#include "tape/TapeCodes.h"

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

} // namespace

TEST_P(PunchBytes, SendsExactlyTheEncodedLinesAndTheRawEndCharacter) {
    const PunchCase& c = GetParam();
    selectTapeCode(QString::fromLatin1(c.format));
    selectEndChar(QString::fromLatin1(c.endChar));
    setProgram(kProgram);
    punch().PunchButtonClick();
    EXPECT_EQ(device->written().toHex(' '), hex(c.expectedHex).toHex(' '));
    EXPECT_FALSE(state().Punching);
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

TEST_F(TransferFixture, Dc4FollowsOnlyAfterThePause) {
    setProgram(kProgram);
    punch().PunchButtonClick();
    const QByteArray lines = "%\r\nN10 G01 X1.\r\n%\r\n";
    EXPECT_EQ(pauses.count(ProgramPunch::kEndCharPauseMs), 1);
    EXPECT_EQ(writtenAtEndCharPause, lines) << "every line out, and no DC4 yet, at the pause";
    EXPECT_EQ(device->written(), lines + "\x14");
}

TEST_F(TransferFixture, EmptyProgramStillSendsTheEndCharacterAndDrivesRts) {
    selectEndChar(QStringLiteral("#3"));
    punch().PunchButtonClick();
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
    punch().PunchButtonClick();
    EXPECT_EQ(logOf({"RTS:"}), (QStringList{"RTS:1", "RTS:1"}));
    EXPECT_TRUE(engine->lamp(Lamp::Cts));
}

TEST_F(TransferFixture, PunchTurnsTheXonLampOnAndLeavesTheReceiverListening) {
    engine->setLamp(Lamp::Xon, false);
    state().StopRequested = true;
    setProgram({"N10"});
    punch().PunchButtonClick();
    EXPECT_TRUE(engine->lamp(Lamp::Xon));
    EXPECT_FALSE(state().StopRequested);
    receive("N20\n");
    EXPECT_EQ(lines(), (QStringList{"N10", "N20"})) << "text sent back is appended";
}

TEST_F(TransferFixture, SlowDeviceLosesNoLine) {
    // A long line fills the output buffer: the room falls far below 256 bytes, and the next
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
    device->setDrainPerQuery(5);
    punch().PunchButtonClick();
    QByteArray expected;
    for (const QString& line : program)
        expected += line.toLatin1() + "\r\n";
    EXPECT_EQ(device->written(), expected + "\x03");
    EXPECT_GT(pauses.count(ProgramPunch::kPollMs), 0) << "the punch did wait for room";
}

TEST_F(TransferFixture, ResetEndsAWaitForRoomThatNeverComes) {
    // The output stalls after the first, long line (nobody reads the other end): RESET must
    // still stop the punch, which then sends no further line but its end character.
    const QString longLine(1900, QLatin1Char('Y'));
    setProgram({longLine, "N20", "N30"});
    selectEndChar(QStringLiteral("#3"));
    device->setDrainPerQuery(1);
    int waits = 0;
    bool stalledForever = false;
    duringEventPass = [&] {
        if (waits == 0 && (!state().Punching || device->queued() == 0))
            return;
        device->setDrainPerQuery(0); // nothing leaves the queue any more
        if (++waits == 50)
            commands().ResetButtonClick();
        if (waits == 5000) { // a punch that did not stop: let the queue go so the test ends
            stalledForever = true;
            device->drain(1 << 20);
        }
    };
    punch().PunchButtonClick();
    EXPECT_FALSE(stalledForever) << "RESET did not end the wait for room";
    EXPECT_EQ(device->written(), longLine.toLatin1() + "\r\n\x14\x13\x03");
    EXPECT_FALSE(state().Punching);
    EXPECT_EQ(engine->activeLine(), 0);
}

TEST_F(TransferFixture, ClosedPortDropsEveryLineAndThePunchEnds) {
    comm().Close();
    setProgram(kProgram);
    punch().PunchButtonClick();
    EXPECT_TRUE(device->written().isEmpty());
    EXPECT_FALSE(state().Punching);
    EXPECT_EQ(engine->activeLine(), 0);
}

TEST_F(TransferFixture, ResetDuringAPunchStopsAfterTheCurrentLineAndSendsTheEndCharacter) {
    selectEndChar(QStringLiteral("#3"));
    setProgram({"N10", "N20", "N30", "N40"});
    duringEventPass = [&] {
        if (state().Punching && engine->activeLine() == 2)
            commands().ResetButtonClick();
    };
    punch().PunchButtonClick();
    EXPECT_EQ(device->written(), QByteArray("N10\r\nN20\r\n"
                                            "\x14\x13"
                                            "\x03"))
        << "two lines, RESET's DC4 DC3, then the end character";
    EXPECT_EQ(logOf({"RTS:"}).last(), QStringLiteral("RTS:0"));
    EXPECT_TRUE(state().StopRequested);
    EXPECT_FALSE(state().Punching);
    EXPECT_EQ(engine->activeLine(), 0);
}

namespace {

struct LostLinesCase {
    const char* name;
    int atLine;
    bool load; // a shorter file loaded instead of DELETE
    const char* expected;
};

void PrintTo(const LostLinesCase& c, std::ostream* os) {
    *os << c.name;
}

class PunchLosesLines : public TransferFixture,
                        public ::testing::WithParamInterface<LostLinesCase> {};

} // namespace

TEST_P(PunchLosesLines, LineLoopEndsAtTheFirstMissingIndexAndThePunchFinishes) {
    const LostLinesCase& c = GetParam();
    selectEndChar(QStringLiteral("#4"));
    setProgram({"N10", "N20", "N30", "N40"});
    bool done = false;
    duringEventPass = [&] {
        if (done || !state().Punching || engine->activeLine() != c.atLine)
            return;
        done = true;
        if (c.load)
            memory().setLines({"X1"});
        else
            commands().DeleteButtonClick();
    };
    punch().PunchButtonClick();
    EXPECT_EQ(device->written(), QByteArray(c.expected));
    EXPECT_FALSE(state().Punching);
    EXPECT_EQ(logOf({"RTS:"}).last(), QStringLiteral("RTS:0"));
    EXPECT_EQ(engine->activeLine(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PunchLosesLines,
    ::testing::Values(LostLinesCase{"DeleteAtSecondLine", 1, false, "N10\r\n\x04"},
                      LostLinesCase{"ShorterFileAtThirdLine", 2, true, "N10\r\nN20\r\n\x04"},
                      LostLinesCase{"ShorterFileAtSecondLine", 1, true, "N10\r\n\x04"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferFixture, FeedHoldHoldsBeforeTheNextLineUntilItEnds) {
    selectEndChar(QStringLiteral("#3"));
    setProgram({"N10", "N20"});
    state().FeedHold = true;
    int heldPasses = 0;
    QByteArray writtenWhileHeld;
    duringEventPass = [&] {
        if (!state().Punching || !state().FeedHold)
            return;
        writtenWhileHeld += device->written();
        EXPECT_EQ(engine->activeLine(), 0) << "the held line is already the active line";
        if (++heldPasses == 5)
            state().FeedHold = false;
    };
    punch().PunchButtonClick();
    EXPECT_EQ(heldPasses, 5);
    EXPECT_TRUE(writtenWhileHeld.isEmpty());
    EXPECT_EQ(device->written(), QByteArray("N10\r\nN20\r\n\x03"));
}

TEST_F(TransferFixture, ResetEndsAPunchHeldByFeedHold) {
    selectEndChar(QStringLiteral("#3"));
    setProgram({"N10", "N20"});
    state().FeedHold = true;
    int passes = 0;
    duringEventPass = [&] {
        if (state().Punching && ++passes == 3)
            commands().ResetButtonClick();
    };
    punch().PunchButtonClick();
    EXPECT_EQ(device->written(), QByteArray("\x14\x13\x03"));
    EXPECT_FALSE(state().FeedHold);
}

TEST_F(TransferFixture, HostTextDuringAPunchIsDroppedAndItsDc4EndsThePunch) {
    setProgram({"N10", "N20", "N30"});
    bool fed = false;
    duringEventPass = [&] {
        if (fed || !state().Punching || engine->activeLine() != 1)
            return;
        fed = true;
        device->feed("ECHO\n\x14");
        QCoreApplication::processEvents(); // the receive event runs inside the punch
    };
    punch().PunchButtonClick();
    EXPECT_EQ(lines(), (QStringList{"N10", "N20", "N30"}));
    EXPECT_EQ(device->written(), QByteArray("N10\r\n"
                                            "\x14\x13"
                                            "\x14"))
        << "one line, RESET's DC4 DC3, and the end character after the pause";
    EXPECT_TRUE(state().StopRequested);
}

TEST_F(TransferFixture, TestProgramGoesOutInTheCurrentTapeCode) {
    state().FormatType = TapeIso;
    punch().Button1Click();
    EXPECT_EQ(ProgramPunch::testProgram().size(), 18);
    EXPECT_EQ(device->written().toHex(' '), hex("A58D0A"
                                                "28D8AAA0A98D0A"
                                                "4D33308D0A"
                                                "A58D0A")
                                                .toHex(' '));
    EXPECT_TRUE(logOf({"RTS:"}).isEmpty());
    EXPECT_FALSE(state().Punching);
}

TEST_F(TransferFixture, EndCharacterButtonSendsOneRawDc4) {
    state().FormatType = TapeEia;
    punch().EndCharClick();
    EXPECT_EQ(device->written(), QByteArray("\x14"));
}
