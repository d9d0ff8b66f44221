#include "TransferFixture.h"

#include "tape/ControlChars.h"
#include "tape/TapeCodes.h"

namespace {

struct DecodeCase {
    const char* name;
    const char* format;
    QByteArray bytes;
    QStringList expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiveDecoding : public TransferFixture, public ::testing::WithParamInterface<DecodeCase> {};

} // namespace

TEST_P(ReceiveDecoding, ReadThenHostBytesGiveExactlyTheLines) {
    const DecodeCase& c = GetParam();
    selectTapeCode(QString::fromLatin1(c.format));
    read();
    receive(c.bytes);
    EXPECT_EQ(lines(), c.expected);
    EXPECT_TRUE(engine->unfinishedLine().isEmpty());
    EXPECT_TRUE(device->written().isEmpty()) << "a small block sends no DC3/DC1";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ReceiveDecoding,
    ::testing::Values(
        DecodeCase{"AsciiCrLfAndLoneLf",
                   "ASCII",
                   "%\r\nO1000\r\nN10 G00 X1.\n\n%\r\n",
                   {"%", "O1000", "N10 G00 X1.", "", "%"}},
        DecodeCase{"AsciiLoneCrEndsNoLine", "ASCII", "N10\rX1.\n", {"N10X1."}},
        DecodeCase{"AsciiSignalsDropped",
                   "ASCII",
                   QByteArray("N\x00\x03\x04\x11\x13\x1b"
                              "10\n",
                              10),
                   {"N10"}},
        DecodeCase{
            "AsciiHighBytesKept", "ASCII", "(\xb0\xe9)\n", {QStringLiteral("(\u00b0\u00e9)")}},
        DecodeCase{"IsoParityBitCleared",
                   "ISO",
                   QByteArray::fromHex("A58D0A"
                                       "CFB1303030"
                                       "8D0A"
                                       "4EB130A04730B1A0D8B12E8D0A"
                                       "258D0A"),
                   {"%", "O1000", "N10 G01 X1.", "%"}},
        DecodeCase{"EiaTable",
                   "EIA",
                   QByteArray::fromHex("000B80"
                                       "45012010672001103701"
                                       "6B80"
                                       "55"
                                       "0B80"),
                   {"%", "N10 G01 X1.", "%"}},
        DecodeCase{"NoFormatSelectedIsAscii", "", "\xa5N10\n", {QStringLiteral("\u00a5N10")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferFixture, BytesBeforeTheFirstReadBecomeLines) {
    receive("N10\nN20\n");
    EXPECT_EQ(lines(), (QStringList{"N10", "N20"}));
}

namespace {

struct HoldBackCase {
    int blockBytes;
    bool punching;
    QByteArray expectedSignals;
};

class ReceiveHoldBack : public TransferFixture,
                        public ::testing::WithParamInterface<HoldBackCase> {};

} // namespace

TEST_P(ReceiveHoldBack, LargeBlockBringsDc3BeforeAndDc1After) {
    const HoldBackCase& c = GetParam();
    read();
    if (c.punching)
        StartHeldPunch();
    QByteArray block(c.blockBytes, 'X');
    for (int i = 35; i < block.size(); i += 36)
        block[i] = '\n';
    QByteArray writtenAtFirstLine;
    bool seenFirstLine = false;
    QObject::connect(engine.get(), &ControlEngine::activeLineChanged, [&] {
        if (!seenFirstLine && memory().lineCount() > 0) {
            seenFirstLine = true;
            writtenAtFirstLine = device->written();
        }
    });
    receive(block);
    EXPECT_EQ(device->written(), c.expectedSignals);
    if (!c.expectedSignals.isEmpty()) {
        EXPECT_EQ(writtenAtFirstLine, QByteArray(1, ControlChar::DC3))
            << "DC3 goes out before the first byte is handled";
    }
    if (!c.punching) {
        EXPECT_EQ(memory().lineCount(), c.blockBytes / 36);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReceiveHoldBack,
                         ::testing::Values(HoldBackCase{2048, false, {}},
                                           HoldBackCase{2049, false, "\x13\x11"},
                                           HoldBackCase{8196, false, "\x13\x11"},
                                           HoldBackCase{2049, true, {}}));

TEST_F(TransferFixture, BlockLargerThanTheBufferIsReadInBlocksOf8196) {
    read();
    QByteArray bytes(8196 + 100, 'A');
    bytes[8196 + 99] = '\n';
    receive(bytes);
    EXPECT_EQ(device->written(), QByteArray("\x13\x11"))
        << "the first block of 8196 is held back, the second of 100 is not";
    ASSERT_EQ(memory().lineCount(), 9);
    EXPECT_EQ(memory().line(8), QString(295, 'A'));
}

TEST_F(TransferFixture, Dc4EndsTheProgramOnlyWithEndCharacter20) {
    for (const char* end : {"#3", "#4", "#20"}) {
        SCOPED_TRACE(end);
        selectEndChar(QString::fromLatin1(end));
        read();
        receive("N10\nN20\x14N30\n");
        if (QByteArray(end) == "#20") {
            EXPECT_EQ(lines(), (QStringList{"N10", "N20"})) << "the partial line still arrives";
            EXPECT_EQ(mode(), ControlMode::Stopped);
            EXPECT_EQ(device->written(), QByteArray("\x14\x13")) << "RESET's DC4 and DC3";
            EXPECT_EQ(engine->activeLine(), 0);
        } else {
            EXPECT_EQ(lines(), (QStringList{"N10", "N20N30"}));
            EXPECT_NE(mode(), ControlMode::Stopped);
        }
    }
}

TEST_F(TransferFixture, Dc4InEiaIsItsEiaCode) {
    selectTapeCode(QStringLiteral("EIA"));
    read();
    receive(QByteArray::fromHex("4501"
                                "2F"
                                "4502")); // N1 DC4 N2; a raw 14 is no EIA code
    EXPECT_EQ(lines(), QStringList{"N1"});
    EXPECT_EQ(mode(), ControlMode::Stopped);
}

TEST_F(TransferFixture, SecondPercentLineEndsTheProgramAndDiscardsTheRestOfTheBlock) {
    change([](ControlSettings& s) { s.secondPercent = true; });
    read();
    receive("%\nN10\n(50% FEED)\nN20\n");
    EXPECT_EQ(lines(), (QStringList{"%", "N10", "(50% FEED)"}));
    EXPECT_EQ(mode(), ControlMode::Stopped);

    const int purgesBefore = device->purges();
    receive("N30\n");
    EXPECT_EQ(lines().size(), 3) << "after the end, input is discarded";
    EXPECT_GT(device->purges(), purgesBefore);
}

TEST_F(TransferFixture, PercentHasNoEffectWithTheOptionOff) {
    read();
    receive("%\nN10\n%\nN20\n");
    EXPECT_EQ(lines(), (QStringList{"%", "N10", "%", "N20"}));
    EXPECT_NE(mode(), ControlMode::Stopped);
}

TEST_F(TransferFixture, NextReadExpectsTheFirstPercentAgain) {
    change([](ControlSettings& s) { s.secondPercent = true; });
    read();
    receive("%\n%\n");
    read();
    receive("%\nN10\n");
    EXPECT_EQ(lines(), (QStringList{"%", "N10"}));
    EXPECT_NE(mode(), ControlMode::Stopped);
}

namespace {

struct LongLineCase {
    const char* name;
    int run; // characters before the LF
    QList<int> lineLengths;
};

void PrintTo(const LongLineCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiveLongLine : public TransferFixture,
                        public ::testing::WithParamInterface<LongLineCase> {};

} // namespace

TEST_P(ReceiveLongLine, LineBufferPassesOnAThousandCharactersAndLosesNone) {
    const LongLineCase& c = GetParam();
    read();
    QByteArray run;
    for (int i = 0; i < c.run; ++i)
        run.append(char('A' + i % 26));
    receive(run + "\n");
    QList<int> lengths;
    QString joined;
    for (const QString& line : lines()) {
        lengths.append(line.size());
        joined += line;
    }
    EXPECT_EQ(lengths, c.lineLengths);
    EXPECT_EQ(joined, QString::fromLatin1(run)) << "every character arrives, in order";
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReceiveLongLine,
                         ::testing::Values(LongLineCase{"Exactly1000", 1000, {1000}},
                                           LongLineCase{"OneMore", 1001, {1000, 1}},
                                           LongLineCase{"Run2500", 2500, {1000, 1000, 500}},
                                           LongLineCase{"Run2000", 2000, {1000, 1000}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferFixture, LongRunWhilePunchingStillReachesTheProgramMemory) {
    StartHeldPunch();
    memory().clear();
    receive(QByteArray(1001, 'B') + "N10\n");
    EXPECT_EQ(lines(), QStringList{QString(1000, 'B')}) << "the rest is dropped at LF";
}

namespace {

// A program in one tape code, as a host punching in that code sends it, repeated.
QByteArray ProgramIn(int tapeCode, int copies) {
    QByteArray text;
    for (int i = 0; i < copies; ++i)
        text += "N10 G01 X12.5 Y-3. F200\n";
    return EncodeTapeText(text, tapeCode);
}

struct TapeCodeHintCase {
    const char* name;
    const char* panelCode;
    int hostCode;
    int dataBits;
    QString hint; // empty: none
};

void PrintTo(const TapeCodeHintCase& c, std::ostream* os) {
    *os << c.name;
}

class TapeCodeHint : public TransferFixture,
                     public ::testing::WithParamInterface<TapeCodeHintCase> {};

} // namespace

// A host in the other tape code gives no line end: instead of a READ that waits without a word,
// the status line says what is wrong, once, in red, after a few lines' worth of bytes.
TEST_P(TapeCodeHint, ReadNamesTheCodeTheHostSeemsToSend) {
    const TapeCodeHintCase& c = GetParam();
    selectTapeCode(QString::fromLatin1(c.panelCode));
    change([&](ControlSettings& s) { s.dataBits = c.dataBits; });
    QStringList alarms;
    QObject::connect(engine.get(), &ControlEngine::statusAlarm,
                     [&](const QString& text) { alarms.append(text); });
    read();
    receive(ProgramIn(c.hostCode, 2));
    EXPECT_TRUE(alarms.isEmpty()) << "two lines' worth is no evidence yet";
    receive(ProgramIn(c.hostCode, 10));
    receive(ProgramIn(c.hostCode, 10));
    if (c.hint.isEmpty()) {
        EXPECT_TRUE(alarms.isEmpty()) << alarms.join(QLatin1Char('|')).toStdString();
        return;
    }
    ASSERT_EQ(alarms.size(), 1) << "said once";
    EXPECT_TRUE(alarms.front().contains(c.hint)) << alarms.front().toStdString();
    EXPECT_TRUE(alarms.front().startsWith(QStringLiteral("received ")))
        << alarms.front().toStdString();
    EXPECT_EQ(engine->statusText(), alarms.front());
    EXPECT_EQ(mode(), ControlMode::Reading) << "the READ goes on: the operator decides";

    // The next READ may say it again.
    read();
    receive(ProgramIn(c.hostCode, 10));
    EXPECT_EQ(alarms.size(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, TapeCodeHint,
    ::testing::Values(
        TapeCodeHintCase{"EiaHostIsoPanel", "ISO", TapeEia, 8,
                         QStringLiteral("bytes that are not ISO: is the host sending EIA?")},
        TapeCodeHintCase{"IsoHostEiaPanel", "EIA", TapeIso, 8,
                         QStringLiteral("bytes that are not EIA: is the host sending ISO?")},
        TapeCodeHintCase{"IsoHostIsoPanel", "ISO", TapeIso, 8, QString()},
        TapeCodeHintCase{"EiaHostEiaPanel", "EIA", TapeEia, 8, QString()},
        // Plain ASCII has both parities, and its line ends arrive.
        TapeCodeHintCase{"AsciiHostIsoPanel", "ISO", TapeAscii, 8, QString()},
        // With 7 data bits the eighth bit never arrives: nothing to judge by.
        TapeCodeHintCase{"SevenDataBits", "ISO", TapeEia, 7, QString()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferFixture, Dc2ShowsReceivingAndAddsNothing) {
    read();
    receive("\x12N10\n");
    EXPECT_EQ(engine->statusText(), QStringLiteral("Recieving Data"));
    EXPECT_EQ(lines(), QStringList{"N10"});
}

TEST_F(TransferFixture, LineCheckReportsEachDifferingLineAndLinesBeyondTheReference) {
    change([](ControlSettings& s) { s.checkLines = true; });
    engine->setReferenceText({"%", "N10 X1.", "N20\tY2."});
    QStringList mismatches;
    QObject::connect(engine.get(), &ControlEngine::lineMismatch,
                     [&](int line, const QString& received, const QString& expected, bool has) {
                         mismatches.append(
                             QStringLiteral("%1|%2|%3")
                                 .arg(line)
                                 .arg(received, has ? expected : QStringLiteral("-")));
                     });
    read();
    receive("%\nN10 X1.5\nN20\tY2.\nN30\n");
    EXPECT_EQ(engine->errors(), (QStringList{"1:N10 X1.5", "3:N30"}));
    EXPECT_EQ(mismatches, (QStringList{"1|N10 X1.5|N10 X1.", "3|N30|-"}));
    EXPECT_EQ(memory().line(2), QStringLiteral("N20    Y2.")) << "tabs are expanded in memory";
}

TEST_F(TransferFixture, LineCheckOfAnEqualProgramLeavesNoErrors) {
    change([](ControlSettings& s) { s.checkLines = true; });
    engine->setReferenceText({"%", "N10", "%"});
    read();
    receive("%\r\nN10\r\n%\r\n");
    EXPECT_TRUE(engine->errors().isEmpty());
}

// Each program received to its end with the check on is a cycle; one without a differing line
// is a pass. Ticking the box again starts the count anew.
TEST_F(TransferFixture, LineCheckCountsCyclesAndPasses) {
    change([](ControlSettings& s) { s.checkLines = true; });
    engine->setReferenceText({"%", "N10", "%"});
    QList<std::pair<int, int>> counted;
    QObject::connect(engine.get(), &ControlEngine::lineCheckCounted, [&](int cycles, int passes) {
        counted.append({cycles, passes});
    });
    const QByteArray programs[] = {"%\nN10\n%\n\x14", "%\nN11\n%\n\x14", "%\nN10\n%\n\x14"};
    for (const QByteArray& program : programs) {
        read();
        receive(program);
    }
    EXPECT_EQ(counted, (QList<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 2}}));
    EXPECT_EQ(engine->lineCheckCycles(), 3);
    EXPECT_EQ(engine->lineCheckPasses(), 2);

    read();
    engine->reset(); // RESET is no program's end
    EXPECT_EQ(counted.size(), 3);

    change([](ControlSettings& s) { s.checkLines = false; });
    change([](ControlSettings& s) { s.checkLines = true; });
    EXPECT_EQ(engine->lineCheckCycles(), 0);
    EXPECT_EQ(engine->lineCheckPasses(), 0);
}

TEST_F(TransferFixture, NoLineCheckWithoutTheOption) {
    engine->setReferenceText({"N99"});
    read();
    receive("N10\n");
    EXPECT_TRUE(engine->errors().isEmpty());
}

TEST_F(TransferFixture, StoppedReceiverDiscardsInputAndPurges) {
    read();
    engine->reset();
    const int purgesBefore = device->purges();
    receive("N10\nN20\n");
    EXPECT_EQ(memory().lineCount(), 1) << "only the empty line of the active-line move";
    EXPECT_TRUE(memory().line(0).isEmpty());
    EXPECT_GT(device->purges(), purgesBefore);
    EXPECT_EQ(device->bytesAvailable(), 0);
}

TEST_F(TransferFixture, FailedReadShowsTheErrorAndLosesNothing) {
    read();
    device->failReads(true);
    receive("N10\n", 3);
    EXPECT_TRUE(statusHistory.contains(QStringLiteral("Error reading buffer")));
    EXPECT_TRUE(lines().isEmpty());
    device->failReads(false);
    deliver();
    EXPECT_EQ(lines(), QStringList{"N10"});
}

TEST_F(TransferFixture, DeleteKeepsTheUnfinishedLine) {
    read();
    receive("N10\nN2");
    engine->deleteProgram();
    EXPECT_TRUE(lines().isEmpty());
    receive("0\n");
    EXPECT_EQ(lines(), QStringList{"N20"});
}

TEST_F(TransferFixture, ResetDuringABlockDiscardsTheRestWithoutDc1) {
    read();
    QByteArray block;
    for (int i = 0; i < 100; ++i)
        block += QByteArray("N") + QByteArray::number(1000 + i) + " G01 X12.345 Y-6.789 F1200\n";
    ASSERT_GT(block.size(), 2048);
    block += "N9";
    QObject::connect(engine.get(), &ControlEngine::activeLineChanged, [&] {
        if (memory().lineCount() == 3 && engine->mode() != ControlMode::Stopped)
            engine->reset();
    });
    receive(block);
    EXPECT_EQ(memory().lineCount(), 3);
    EXPECT_EQ(device->written(), QByteArray("\x13\x14\x13"))
        << "DC3 for the block, then RESET's DC4 DC3, and no DC1";
}

TEST_F(TransferFixture, LargeBlockEndingInTheEndCharacterGetsNoDc1) {
    read();
    QByteArray block;
    while (block.size() <= 2048)
        block += "N1000 G01 X12.345 Y-6.789 F1200\n";
    receive(block + "\x14");
    EXPECT_EQ(mode(), ControlMode::Stopped);
    EXPECT_EQ(device->written(), QByteArray("\x13\x14\x13"))
        << "DC3 for the block, RESET's DC4 DC3, and no DC1 to restart the host";
}

TEST_F(TransferFixture, ProgramEndWithCheckLinesStartsTheRepeatCycle) {
    change([](ControlSettings& s) { s.checkLines = true; });
    change([&](ControlSettings& s) { s.dripFeed = true; });
    engine->setReferenceText({"N10"});
    read();
    EXPECT_TRUE(engine->isDripFeedTimerActive());
    receive("N11\n\x14");
    EXPECT_FALSE(engine->isDripFeedTimerActive());
    EXPECT_TRUE(engine->isRepeatTimerActive());
    EXPECT_EQ(engine->errors(), QStringList{"0:N11"});

    engine->reset(); // RESET does not cancel the cycle
    EXPECT_TRUE(engine->isRepeatTimerActive());

    device->clearRecord();
    ControlEngineTestSeam::repeatCycle(*engine);
    EXPECT_FALSE(engine->isRepeatTimerActive());
    EXPECT_TRUE(engine->isDripFeedTimerActive());
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_TRUE(engine->errors().isEmpty());
    EXPECT_NE(mode(), ControlMode::Stopped);
    EXPECT_EQ(device->written(), QByteArray("\x11")) << "READ's DC1";

    receive("N10\n\x14");
    EXPECT_EQ(lines(), QStringList{"N10"});
    EXPECT_TRUE(engine->errors().isEmpty());
}

TEST_F(TransferFixture, ProgramEndWithoutCheckLinesLeavesTheRepeatTimer) {
    change([&](ControlSettings& s) { s.dripFeed = true; });
    read();
    receive("N10\n\x14");
    EXPECT_FALSE(engine->isRepeatTimerActive());
    EXPECT_FALSE(engine->isDripFeedTimerActive()) << "stopped by RESET";
}
