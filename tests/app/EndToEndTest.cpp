// The whole program, started as a user starts it and worked through its real panel (offscreen):
// over a pty pair with the DNC host tool's core or plain reads and writes on the other end, and
// on a fake device where a test needs exact blocks or a machine without ports.

#include "app/SessionFixture.h"
#include "support/ControlEngineTestSeam.h"

#include "DncHost.h"
#include "DncPort.h"
#include "DncProgram.h"

#include "device/port/CommPort.h"
#include "engine/PortControl.h"
#include "tape/ControlChars.h"
#include "tape/TapeCodes.h"
#include "window/WindowMenu.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <thread>

namespace {

constexpr int kWaitMs = 20000; // limit for anything that waits on real I/O
constexpr int kQuietMs = 300;  // the wire counts as quiet after this long without a byte
constexpr int kPtyPortNumber = 150;

const QByteArray kDc1(1, char(ControlChar::DC1));
const QByteArray kDc4(1, char(ControlChar::DC4));
const QByteArray kResetSignals("\x14\x13"); // RESET in Xon/Xoff mode: DC4, DC3

QString Hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' '));
}

// Lines of a program that every tape code can carry (EIA has no lower case).
QStringList SampleProgram(int bodyLines) {
    QStringList lines{QStringLiteral("%"), QStringLiteral("O1234 (END TO END)"), QString()};
    for (int i = 0; i < bodyLines; ++i)
        lines.append(QStringLiteral("N%1 G01 X12.5 Y-4.25 F1200").arg(i * 10 + 10));
    lines.append(QStringLiteral("M30"));
    lines.append(QStringLiteral("%"));
    return lines;
}

// The program on a pty pair: kavro.ini maps COM150 to the slave, so start-up opens it by
// itself; the test holds the master as the DNC host's end of the line.
class PtySession : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        std::string error;
        ASSERT_TRUE(host.openPty(error)) << error;
        writeFile(settingsFile(), QStringLiteral("[Ports]\n"
                                                 "COM%1=%2\n"
                                                 "[Kavro]\n"
                                                 "CommPort=%1\n"
                                                 "BaudRate=115200\n"
                                                 "Handshake=Xon/Xoff\n"
                                                 "DataBits=8\n"
                                                 "Parity=None\n"
                                                 "StopBits=1\n"
                                                 "EndChar=#20\n"
                                                 "FormatType=0\n")
                                      .arg(kPtyPortNumber)
                                      .arg(QString::fromStdString(host.slavePath()))
                                      .toUtf8());
        start();
        ASSERT_EQ(portLabel(), QString::number(kPtyPortNumber));
        ASSERT_TRUE(session->comm().Active());
    }

    // Everything Kavro has sent, read until the line has been quiet for quietMs.
    QByteArray readWire(int quietMs = kQuietMs) {
        QByteArray bytes;
        unsigned char buffer[4096];
        ssize_t n = 0;
        while ((n = host.readSome(buffer, sizeof buffer, quietMs)) > 0)
            bytes.append(reinterpret_cast<const char*>(buffer), n);
        return bytes;
    }

    void writeWire(const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                host.writeSome(reinterpret_cast<const unsigned char*>(bytes.constData()) + done,
                               size_t(bytes.size() - done), kQuietMs);
            ASSERT_GE(n, 0);
            done += n;
        }
    }

    // The program ended a transfer through RESET (the "Edit" indicator stops with it).
    bool transferEnded() const { return session->engine().mode() == ControlMode::Stopped; }

    // Runs the event loop until the punch has ended, reading what Kavro sends meanwhile (so a
    // long punch does not wait for a host that reads only afterwards); then the rest until the
    // line is quiet. atEachRead sees the wire so far while the punch runs.
    QByteArray readWhilePunching(const std::function<void(const QByteArray&)>& atEachRead = {}) {
        QByteArray wire;
        unsigned char buffer[4096];
        QElapsedTimer clock;
        clock.start();
        while (session->engine().isPunchRunning() && clock.elapsed() < kWaitMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const ssize_t n = host.readSome(buffer, sizeof buffer, 1);
            if (n > 0)
                wire.append(reinterpret_cast<const char*>(buffer), n);
            if (atEachRead)
                atEachRead(wire);
        }
        EXPECT_FALSE(session->engine().isPunchRunning()) << "the punch did not end";
        QCoreApplication::processEvents();
        return wire + readWire();
    }

    // Loads a program file from the user files folder by typing its name into the load-file box.
    void loadProgramFile(const QString& name, const QByteArray& content) {
        writeFile(userFiles() + name, content);
        auto* box = control<QComboBox>("LoadFileCombo");
        QTest::keyClicks(box->lineEdit(), name);
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    }

    DncPort host;
};

} // namespace

// ---- start-up on the pty, receiving ----

struct CodeCase {
    const char* format;
    int code;
    DncLineEnd lineEnd;
};

void PrintTo(const CodeCase& c, std::ostream* os) {
    *os << c.format;
}

class ReceiveInEachCode : public PtySession, public ::testing::WithParamInterface<CodeCase> {};

// READ sends DC1; the host waits for it, sends the program and DC4; the program memory then
// holds exactly the host's lines, and RESET's DC4 DC3 close the exchange.
TEST_P(ReceiveInEachCode, ReadGivesExactlyTheHostsLines) {
    const CodeCase& c = GetParam();
    const QStringList program = SampleProgram(300); // about 9 kB, several receive events
    select("FormatCombo", QString::fromLatin1(c.format));

    DncHost dnc(host);
    QByteArray fromKavro;
    dnc.setTrace([&](double, DncHost::Direction direction, unsigned char byte) {
        if (direction == DncHost::Direction::FromPeer)
            fromKavro.append(char(byte));
    });
    DncOutcome outcome = DncOutcome::LineLost;
    std::thread hostThread([&] {
        DncSendOptions options;
        options.waitForDc1 = true;
        options.endChar = EncodeTapeText(kDc4, c.code).at(0);
        options.timeoutMs = kWaitMs;
        outcome = dnc.send(
            PrepareProgram(program.join(QLatin1Char('\n')).toLatin1() + '\n', c.lineEnd, c.code),
            options);
    });
    click("ReadButton");
    const bool ended = QTest::qWaitFor([this] { return transferEnded(); }, kWaitMs);
    if (!ended)
        dnc.requestStop();
    hostThread.join();

    ASSERT_TRUE(ended) << "the host's end character did not end the program";
    EXPECT_EQ(outcome, DncOutcome::Sent);
    EXPECT_EQ(programLines(), program);
    fromKavro += readWire();
    ASSERT_GE(fromKavro.size(), 3) << Hex(fromKavro).toStdString();
    EXPECT_EQ(fromKavro.left(1), kDc1) << Hex(fromKavro).toStdString();
    EXPECT_TRUE(fromKavro.endsWith(kResetSignals)) << Hex(fromKavro).toStdString();
    // Between them only the hold-back pairs around large blocks (the last block gets no DC1).
    QByteArray holds = fromKavro.mid(1, fromKavro.size() - 3);
    if (holds.endsWith(char(ControlChar::DC3)))
        holds.chop(1);
    EXPECT_EQ(holds, QByteArray("\x13\x11").repeated(holds.size() / 2));
    // The status line sums the transfer up.
    EXPECT_TRUE(statusLine().startsWith(QStringLiteral("Received %1 lines, ").arg(program.size())))
        << statusLine().toStdString();
    EXPECT_TRUE(statusLine().contains(QStringLiteral(", ended by DC4, max overrun ")))
        << statusLine().toStdString();
    EXPECT_EQ(portLabel(), QString::number(kPtyPortNumber));
}

INSTANTIATE_TEST_SUITE_P(Codes, ReceiveInEachCode,
                         ::testing::Values(CodeCase{"ASCII", TapeAscii, DncLineEnd::CrLf},
                                           CodeCase{"ISO", TapeIso, DncLineEnd::CrLf},
                                           CodeCase{"EIA", TapeEia, DncLineEnd::Lf}),
                         [](const auto& info) { return std::string(info.param.format); });

// ---- how a received program ends ----

struct EndCase {
    const char* name;
    const char* endChar;
    bool secondPercent;
    QByteArray bytes;
    QStringList lines;
    bool endsByItself; // otherwise the operator ends it with RESET
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class EndOfProgram : public PtySession, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndOfProgram, EndsWhereTheOptionsSayAndNothingFollows) {
    const EndCase& c = GetParam();
    select("EndCharCombo", QString::fromLatin1(c.endChar));
    tick("PercentCheckBox", c.secondPercent);

    click("ReadButton");
    EXPECT_EQ(readWire(), kDc1);
    writeWire(c.bytes); // one write; the pty may hand it over in pieces

    if (c.endsByItself) {
        ASSERT_TRUE(QTest::qWaitFor([this] { return transferEnded(); }, kWaitMs));
        QTest::qWait(kQuietMs); // whatever came after the end must stay out
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(programLines(), c.lines, kWaitMs);
        QTest::qWait(kQuietMs);
        EXPECT_NE(session->engine().mode(), ControlMode::Stopped);
        EXPECT_EQ(readWire(), QByteArray()) << "no end of program, no signal";
        click("ResetButton");
    }
    EXPECT_EQ(programLines(), c.lines);
    EXPECT_EQ(readWire(), kResetSignals);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndOfProgram,
    ::testing::Values(
        EndCase{"Dc4WithHash20",
                "#20",
                false,
                "%\nO1\nG1 X1\n\x14M30\n%\n",
                {"%", "O1", "G1 X1"},
                true},
        EndCase{"Dc4AfterAPartialLine", "#20", false, "%\nG1 X1\x14\nM30\n", {"%", "G1 X1"}, true},
        EndCase{"Dc4WithHash3",
                "#3",
                false,
                "%\nO1\nG1 X1\n\x14M30\n%\n",
                {"%", "O1", "G1 X1", "M30", "%"},
                false},
        EndCase{"Dc4WithHash4", "#4", false, "%\nO1\n\x14G1 X1\n", {"%", "O1", "G1 X1"}, false},
        EndCase{"SecondPercent",
                "#3",
                true,
                "%\nO1 (A)\nG1 X1\n(50%)\nAFTER\n%\n",
                {"%", "O1 (A)", "G1 X1", "(50%)"},
                true},
        EndCase{"SecondPercentUnticked",
                "#3",
                false,
                "%\nO1 (A)\nG1 X1\n(50%)\nAFTER\n%\n",
                {"%", "O1 (A)", "G1 X1", "(50%)", "AFTER", "%"},
                false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- line check and repeat cycle ----

// With "Use Check Lines" ticked every received line is compared with the reference text: a
// differing line and a line beyond the reference's end are listed. 2000 ms after the end the
// repeat cycle deletes the program and reads again: a DC1 goes out, and the next program, equal
// to the reference, leaves the error list empty.
TEST_F(PtySession, LineCheckListsMismatchesAndTheRepeatCycleReadsAgain) {
    const QStringList reference{"%", "O0001", "G1 X1", "M30"};
    const QStringList firstProgram{"%", "O0001", "G1 X2", "M30", "%"};
    tick("CheckLinesCheckBox");
    control<QPlainTextEdit>("Memo3")->setPlainText(reference.join(QLatin1Char('\n')));

    auto sendProgram = [this](const QStringList& lines) {
        DncHost dnc(host);
        DncOutcome outcome = DncOutcome::LineLost;
        std::thread hostThread([&] {
            DncSendOptions options;
            options.waitForDc1 = true;
            options.endChar = ControlChar::DC4;
            options.timeoutMs = kWaitMs;
            outcome = dnc.send(PrepareProgram(lines.join(QLatin1Char('\n')).toLatin1() + '\n',
                                              DncLineEnd::CrLf, TapeAscii),
                               options);
        });
        // READ (the operator's or the repeat cycle's), then the end of the program.
        const bool ended =
            QTest::qWaitFor([this] { return session->engine().mode() != ControlMode::Stopped; },
                            kWaitMs) &&
            QTest::qWaitFor([this] { return transferEnded(); }, kWaitMs);
        if (!ended)
            dnc.requestStop();
        hostThread.join();
        EXPECT_TRUE(ended);
        EXPECT_EQ(outcome, DncOutcome::Sent);
    };

    click("ReadButton");
    sendProgram(firstProgram);
    EXPECT_EQ(programLines(), firstProgram);
    EXPECT_EQ(errorList(), QStringLiteral("2:G1 X2\n4:%"));
    EXPECT_EQ(expectedList(), QStringLiteral("G1 X1\n(none)")) << "beside each error";
    EXPECT_EQ(counts(), QStringLiteral("Cycles: 1, passed: 0"));
    EXPECT_TRUE(session->engine().isRepeatTimerActive());
    EXPECT_FALSE(session->engine().isDripFeedTimerActive());

    // The repeat cycle's READ releases the second host.
    sendProgram(reference);
    EXPECT_EQ(programLines(), reference);
    EXPECT_EQ(errorList(), QString());
    EXPECT_EQ(expectedList(), QString());
    EXPECT_EQ(counts(), QStringLiteral("Cycles: 2, passed: 1"));
    EXPECT_TRUE(session->engine().isRepeatTimerActive()) << "the cycle goes on";
    // Each program: DC1 at READ, DC4 DC3 at its end.
    EXPECT_EQ(readWire(), kResetSignals);
}

// ---- punching ----

struct PunchCase {
    const char* format;
    const char* endChar;
    const char* wireHex;
};

void PrintTo(const PunchCase& c, std::ostream* os) {
    *os << c.format << " " << c.endChar;
}

class PunchInEachCode : public PtySession, public ::testing::WithParamInterface<PunchCase> {};

// PUNCH sends every line with CR LF in the tape code and then the end character, never encoded.
TEST_P(PunchInEachCode, SendsExactlyTheEncodedLinesAndTheEndCharacter) {
    const PunchCase& c = GetParam();
    loadProgramFile(QStringLiteral("punch.nc"), "%\r\nG1 X1\r\n%\r\n");
    ASSERT_EQ(programLines(), QStringList({"%", "G1 X1", "%"}));
    select("FormatCombo", QString::fromLatin1(c.format));
    select("EndCharCombo", QString::fromLatin1(c.endChar));

    // The pause before DC4 is a timer of its own: every line is out while the punch still runs.
    ControlEngineTestSeam::setEndCharacterPauseMs(session->engine(), 300);
    const QByteArray expected = QByteArray::fromHex(c.wireHex);
    bool linesOutBeforeTheEnd = false;
    click("PunchButton");
    const QByteArray wire = readWhilePunching([&](const QByteArray& soFar) {
        linesOutBeforeTheEnd = linesOutBeforeTheEnd || soFar == expected.chopped(1);
    });
    EXPECT_EQ(Hex(wire), Hex(expected));
    if (QByteArray(c.endChar) == "#20") {
        EXPECT_TRUE(linesOutBeforeTheEnd) << "every line is out before the pause, DC4 after it";
    }
    EXPECT_EQ(programLines(), QStringList({"%", "G1 X1", "%"}));
    EXPECT_EQ(session->engine().activeLine(), 0);
    EXPECT_FALSE(form().isEditIndicatorShown());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, PunchInEachCode,
    ::testing::Values(
        PunchCase{"ASCII", "#20", "25 0d 0a 47 31 20 58 31 0d 0a 25 0d 0a 14"},
        PunchCase{"ASCII", "#3", "25 0d 0a 47 31 20 58 31 0d 0a 25 0d 0a 03"},
        // ISO: bit 7 makes the parity even: "%" A5, CR 8D, LF stays 0A; EOT stays 04.
        PunchCase{"ISO", "#4", "a5 8d 0a 47 b1 a0 d8 b1 8d 0a a5 8d 0a 04"},
        // EIA: "%" 0B, CR (no code) 10, LF 80; DC4 stays 14 (its EIA code would be 2F).
        PunchCase{"EIA", "#20", "0b 10 80 67 01 10 37 01 10 80 0b 10 80 14"}),
    [](const auto& info) {
        return std::string(info.param.format) + "_" + (info.param.endChar + 1);
    });

// RESET pressed while the punch runs (here: once the host has the first lines) stops the punch
// after the line it was writing; RESET's DC4 DC3 go out, and the end character still follows.
TEST_F(PtySession, ResetDuringAPunchStopsAfterTheCurrentLine) {
    QStringList program;
    for (int i = 0; i < 40000; ++i)
        program.append(QStringLiteral("N%1 G01 X1.5").arg(i));
    memory().setLines(program);
    ControlEngineTestSeam::setEndCharacterPauseMs(session->engine(), 50);
    click("PunchButton");
    bool pressed = false;
    const QByteArray wire = readWhilePunching([&](const QByteArray& soFar) {
        if (!pressed && soFar.contains('\n')) {
            pressed = true;
            click("ResetButton");
        }
    });

    ASSERT_TRUE(wire.endsWith(kResetSignals + kDc4)) << wire.right(40).toStdString();
    const QByteArray linesOut = wire.chopped(3);
    const QList<QByteArray> sent = linesOut.split('\n');
    ASSERT_GE(sent.size(), 2);
    EXPECT_EQ(sent.last(), QByteArray()) << "the last line went out whole";
    const qsizetype lineCount = sent.size() - 1;
    EXPECT_LT(lineCount, program.size());
    QByteArray expected;
    for (qsizetype i = 0; i < lineCount; ++i)
        expected += program.at(i).toLatin1() + "\r\n";
    EXPECT_EQ(linesOut, expected);
    EXPECT_EQ(programLines(), program);
    EXPECT_EQ(session->engine().activeLine(), 0);
    EXPECT_FALSE(session->engine().isPunchRunning());
}

// ---- the device vanishes ----

// The window waits for a lost port (see PortReturnTest for its return).
TEST_F(PtySession, ClosedMasterClosesThePortAndKeepsTheProgram) {
    click("ReadButton");
    EXPECT_EQ(readWire(), kDc1);
    writeWire("%\nG1 X1\n");
    QTRY_COMPARE_WITH_TIMEOUT(programLines(), QStringList({"%", "G1 X1"}), kWaitMs);

    host.close();
    QTRY_VERIFY_WITH_TIMEOUT(!session->comm().Active(), kWaitMs);
    EXPECT_EQ(portLabel(), QStringLiteral("COM150 lost, waiting for it to return"));
    QTest::qWait(kQuietMs);
    EXPECT_EQ(programLines(), QStringList({"%", "G1 X1"}));
    EXPECT_FALSE(session->comm().Active());
}

namespace {

QStringList LongProgram() {
    QStringList program;
    for (int i = 0; i < 20000; ++i)
        program.append(QStringLiteral("N%1 G01 X1.5").arg(i));
    return program;
}

} // namespace

// The host hangs up while the punch is writing: the port closes at once and the port label says
// the window waits for it, the punch stops, and the program stays.
TEST_F(PtySession, HostHangingUpDuringAPunchClosesThePortAndWaitsForIt) {
    const QStringList program = LongProgram();
    memory().setLines(program);
    click("PunchButton");
    bool hungUp = false;
    readWhilePunching([&](const QByteArray& soFar) {
        if (!hungUp && soFar.count('\n') >= 5) {
            hungUp = true;
            host.close();
        }
    });

    EXPECT_FALSE(session->comm().Active());
    EXPECT_EQ(portLabel(), QStringLiteral("COM150 lost, waiting for it to return"));
    EXPECT_EQ(programLines(), program);
    EXPECT_EQ(session->engine().activeLine(), 0);
    EXPECT_FALSE(session->engine().isPunchRunning());
}

// The host's DC4 reaches the receiver between two steps of a running punch and ends it through
// RESET: RESET's DC4 DC3, then the end character.
TEST_F(PtySession, HostsDc4EndsARunningPunch) {
    const QStringList program = LongProgram();
    memory().setLines(program);
    ControlEngineTestSeam::setEndCharacterPauseMs(session->engine(), 50);
    click("PunchButton");
    bool sent = false;
    const QByteArray wire = readWhilePunching([&](const QByteArray& soFar) {
        if (!sent && soFar.count('\n') >= 5) {
            sent = true;
            writeWire("TEXT FROM THE HOST\n\x14");
        }
    });

    ASSERT_TRUE(wire.endsWith(kResetSignals + kDc4)) << wire.right(40).toStdString();
    const QByteArray linesOut = wire.chopped(3);
    ASSERT_TRUE(linesOut.endsWith("\r\n"));
    const qsizetype lineCount = linesOut.count('\n');
    EXPECT_GE(lineCount, 5);
    EXPECT_LT(lineCount, program.size());
    EXPECT_EQ(session->engine().mode(), ControlMode::Stopped);
    EXPECT_EQ(programLines(), program) << "text from the host is dropped during a punch";
}

// ---- exact blocks, on the fake device ----

namespace {

constexpr int kBlockLineBytes = 16;

QString BlockLine(int i) {
    return QStringLiteral("N%1 G01 X1.00").arg(i, 4, 10, QLatin1Char('0'));
}

// Program lines of 16 bytes with LF, then an unfinished line to make up `size` bytes.
QByteArray BlockOf(int size) {
    QByteArray block;
    for (int i = 0; block.size() + kBlockLineBytes <= size; ++i)
        block += BlockLine(i).toLatin1() + '\n';
    block += QByteArray(size - block.size(), 'Y');
    return block;
}

class KavroOnFakeDevice : public FakeDeviceSession {
protected:
    void SetUp() override {
        FakeDeviceSession::SetUp();
        writeFile(settingsFile(), "[Kavro]\nCommPort=1\nBaudRate=9600\nHandshake=Xon/Xoff\n"
                                  "DataBits=8\nParity=None\nStopBits=1\nEndChar=#20\n");
    }
};

} // namespace

struct BlockCase {
    int size;
    bool holdsBack;
};

void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.size << " bytes";
}

class BlockHoldBack : public KavroOnFakeDevice, public ::testing::WithParamInterface<BlockCase> {};

// A block of more than 2048 bytes is wrapped in DC3 (before its first line) and DC1 (after its
// last); one of 2048 bytes is not.
TEST_P(BlockHoldBack, LargeBlockIsWrappedInDc3AndDc1) {
    const BlockCase& c = GetParam();
    startWithFake();
    click("ReadButton");
    EXPECT_EQ(device->written(), kDc1);
    device->clearRecord();

    QList<QByteArray> writtenAtEachLine;
    QObject::connect(&memory(), &ProgramMemory::linesAppended,
                     [&] { writtenAtEachLine.append(device->written()); });
    const QByteArray block = BlockOf(c.size);
    ASSERT_EQ(block.size(), c.size);
    device->feed(block);
    QTRY_VERIFY_WITH_TIMEOUT(device->bytesAvailable() == 0, kWaitMs);
    QCoreApplication::processEvents();

    const QByteArray before = c.holdsBack ? QByteArray("\x13") : QByteArray();
    const QByteArray after = c.holdsBack ? QByteArray("\x13\x11") : QByteArray();
    const int lineCount = c.size / kBlockLineBytes;
    ASSERT_EQ(writtenAtEachLine.size(), lineCount);
    EXPECT_EQ(writtenAtEachLine.first(), before);
    EXPECT_EQ(writtenAtEachLine.last(), before);
    EXPECT_EQ(device->written(), after);
    EXPECT_EQ(programLines().size(), lineCount);
    EXPECT_EQ(programLines().last(), BlockLine(lineCount - 1));
    EXPECT_EQ(session->engine().unfinishedLine(),
              QString(c.size % kBlockLineBytes, QLatin1Char('Y')));
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockHoldBack,
                         ::testing::Values(BlockCase{2049, true}, BlockCase{2048, false}),
                         [](const auto& info) { return std::to_string(info.param.size); });

// ---- start-up and shutdown ----

// Without a settings file: the data module (device) first, then the main window finds the user
// files folder, then the late start-up fills the port list (the port still closed), loads the
// defaults and opens port 1 once.
TEST_F(FakeDeviceSession, FirstStartShowsTheDefaultsAndOpensPortOneOnce) {
    startWithFake({QStringLiteral("COM1"), QStringLiteral("COM3")});

    EXPECT_EQ(
        steps,
        QStringList({QStringLiteral("device"), QStringLiteral("user files folder"),
                     QStringLiteral("port list from %1, 0 opens before").arg(settingsFile())}));
    EXPECT_EQ(selected("BaudCombo"), QStringLiteral("1200"));
    EXPECT_EQ(selected("ModeCombo"), QStringLiteral("Xon/Xoff"));
    EXPECT_EQ(selected("DataBitsCombo"), QStringLiteral("7"));
    EXPECT_EQ(selected("ParityCombo"), QStringLiteral("Even"));
    EXPECT_EQ(selected("StopBitsCombo"), QStringLiteral("2"));
    EXPECT_EQ(selected("EndCharCombo"), QStringLiteral("#20"));
    EXPECT_EQ(selected("FormatCombo"), QStringLiteral("ASCII"));
    for (const char* box :
         {"DTRAlwaysCheckBox", "CTSAlwaysCheckBox", "PercentCheckBox", "CheckLinesCheckBox"})
        EXPECT_FALSE(ticked(box)) << box;
    EXPECT_EQ(control<QComboBox>("CommPortCombo")->currentIndex(), 0);
    EXPECT_EQ(portLabel(), QStringLiteral("1"));
    EXPECT_EQ(device->opens(), 1);
    EXPECT_EQ(device->openedPath(), QStringLiteral("/dev/ttyS0"));
    // The panel's settings reached the open port.
    EXPECT_EQ(device->baud, 1200);
    EXPECT_EQ(device->dataBits, 7);
    EXPECT_EQ(device->parity, SerialParity::Even);
    EXPECT_EQ(device->stopBits, 2);
    EXPECT_TRUE(session->engine().isStartupDone());
    EXPECT_TRUE(reported.isEmpty());

    // Now a choice of the operator switches the port.
    select("CommPortCombo", QStringLiteral("3="));
    EXPECT_EQ(device->opens(), 2);
    EXPECT_EQ(device->openedPath(), QStringLiteral("/dev/ttyS2"));
    EXPECT_EQ(portLabel(), QStringLiteral("3"));
}

// A settings file that exists but cannot be read (here a folder) gives the defaults, and the
// operator is told once, when the window shows; POWER OFF then cannot replace it.
TEST_F(FakeDeviceSession, UnreadableSettingsFileIsReportedOnceAndGivesTheDefaults) {
    ASSERT_TRUE(QDir().mkpath(settingsFile()));
    startWithFake({QStringLiteral("COM1")});
    QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 1, kWaitMs);
    EXPECT_EQ(reported.first(),
              QStringLiteral("Cannot read %1: Is a directory; using defaults").arg(settingsFile()));
    EXPECT_EQ(selected("BaudCombo"), QStringLiteral("1200"));
    EXPECT_EQ(portLabel(), QStringLiteral("1"));
    QTest::qWait(50);
    EXPECT_EQ(reported.size(), 1) << "reported once";
    click("PowerButton");
    EXPECT_EQ(reported.size(), 2);
    EXPECT_TRUE(reported.last().startsWith(QStringLiteral("Unable to write to ")));
    EXPECT_TRUE(QFileInfo(settingsFile()).isDir());
}

// kavro --ini FILE --port COMn: the settings come from FILE (and POWER OFF writes them there), the
// named port opens instead of the stored one, and the title names it, so two windows can be told
// apart.
TEST_F(FakeDeviceSession, CommandLineNamesTheSettingsFileAndThePort) {
    const QString elsewhere = folder.filePath(QStringLiteral("bench-7.ini"));
    writeFile(elsewhere,
              "[Ports]\nCOM9=/tmp/kavro-test-port\n[Kavro]\nCommPort=1\nBaudRate=9600\n");
    iniArgument = elsewhere;
    portArgument = QStringLiteral("COM9");
    startWithFake({QStringLiteral("COM1"), QStringLiteral("COM9")});
    EXPECT_EQ(device->openedPath(), QStringLiteral("/tmp/kavro-test-port"));
    EXPECT_EQ(device->opens(), 1) << "the stored port 1 is not opened as well";
    EXPECT_EQ(portLabel(), QStringLiteral("9"));
    EXPECT_EQ(selected("BaudCombo"), QStringLiteral("9600"));
    EXPECT_EQ(selected("CommPortCombo"), QStringLiteral("9="));
    EXPECT_EQ(form().windowTitle(), QStringLiteral("Kavro - by Norvane Software - COM9"));

    select("BaudCombo", QStringLiteral("19200"));
    click("PowerButton");
    EXPECT_TRUE(reported.isEmpty()) << reported.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(readFile(elsewhere).contains("BaudRate=19200"));
    EXPECT_FALSE(QFile::exists(settingsFile())) << "the user files folder's kavro.ini is untouched";
}

TEST_F(FakeDeviceSession, WithoutPortOneNoPortIsSelectedOrOpened) {
    startWithFake({QStringLiteral("COM3"), QStringLiteral("COM5")});
    EXPECT_EQ(control<QComboBox>("CommPortCombo")->currentIndex(), -1);
    EXPECT_EQ(control<QComboBox>("CommPortCombo")->currentText(), QString());
    EXPECT_EQ(device->opens(), 0);
    EXPECT_EQ(portLabel(), QStringLiteral("---"));
    EXPECT_TRUE(session->engine().isStartupDone());
    EXPECT_EQ(selected("BaudCombo"), QStringLiteral("1200"));
}

TEST_F(FakeDeviceSession, StoredPortThatCannotBeOpenedIsReportedAndStartUpGoesOn) {
    writeFile(settingsFile(), "[Kavro]\nCommPort=3\nBaudRate=9600\n");
    failOpenMessage = QStringLiteral("No such file or directory");
    startWithFake({QStringLiteral("COM1"), QStringLiteral("COM3")});

    EXPECT_EQ(portLabel(), QStringLiteral("Cannot open COM3 No such file or directory"));
    EXPECT_FALSE(session->comm().Active());
    EXPECT_TRUE(session->engine().isStartupDone());
    EXPECT_EQ(ControlEngineTestSeam::port(session->engine()).applied().BaudRate, 9600)
        << "the settings were still applied";
    EXPECT_TRUE(form().isVisible());

    // The panel works: the operator picks another port.
    device->failOpen(QString());
    select("CommPortCombo", QStringLiteral("1="));
    EXPECT_TRUE(session->comm().Active());
    EXPECT_EQ(portLabel(), QStringLiteral("1"));
    EXPECT_EQ(device->baud, 9600);
}

// POWER OFF saves the panel and the next run shows it as it was, "Use Check Lines" excepted;
// closing the window saves nothing.
TEST_F(FakeDeviceSession, PowerOffSavesAndClosingTheWindowDoesNot) {
    startWithFake({QStringLiteral("COM1"), QStringLiteral("COM3")});
    select("BaudCombo", QStringLiteral("9600"));
    select("ModeCombo", QStringLiteral("CTS/RTS"));
    select("DataBitsCombo", QStringLiteral("8"));
    select("ParityCombo", QStringLiteral("Odd"));
    select("StopBitsCombo", QStringLiteral("1"));
    select("EndCharCombo", QStringLiteral("#4"));
    select("FormatCombo", QStringLiteral("EIA"));
    select("CommPortCombo", QStringLiteral("3="));
    for (const char* box :
         {"DTRAlwaysCheckBox", "CTSAlwaysCheckBox", "PercentCheckBox", "CheckLinesCheckBox"})
        tick(box);
    click("PowerButton");
    EXPECT_FALSE(form().isVisible());
    EXPECT_TRUE(reported.isEmpty()) << reported.join(QLatin1Char('\n')).toStdString();
    end();

    auto expectPanelAsSaved = [this] {
        EXPECT_EQ(selected("BaudCombo"), QStringLiteral("9600"));
        EXPECT_EQ(selected("ModeCombo"), QStringLiteral("CTS/RTS"));
        EXPECT_EQ(selected("DataBitsCombo"), QStringLiteral("8"));
        EXPECT_EQ(selected("ParityCombo"), QStringLiteral("Odd"));
        EXPECT_EQ(selected("StopBitsCombo"), QStringLiteral("1"));
        EXPECT_EQ(selected("EndCharCombo"), QStringLiteral("#4"));
        EXPECT_EQ(selected("FormatCombo"), QStringLiteral("EIA"));
        EXPECT_EQ(selected("CommPortCombo"), QStringLiteral("3="));
        EXPECT_TRUE(ticked("DTRAlwaysCheckBox"));
        EXPECT_TRUE(ticked("CTSAlwaysCheckBox"));
        EXPECT_TRUE(ticked("PercentCheckBox"));
        EXPECT_FALSE(ticked("CheckLinesCheckBox"));
        EXPECT_EQ(device->opens(), 1);
        EXPECT_EQ(device->openedPath(), QStringLiteral("/dev/ttyS2"));
        EXPECT_EQ(portLabel(), QStringLiteral("3"));
    };
    startWithFake({QStringLiteral("COM1"), QStringLiteral("COM3")});
    expectPanelAsSaved();

    const QByteArray saved = readFile(settingsFile());
    select("BaudCombo", QStringLiteral("19200"));
    select("FormatCombo", QStringLiteral("ISO"));
    form().close();
    EXPECT_FALSE(form().isVisible());
    EXPECT_EQ(readFile(settingsFile()), saved);
    end();

    startWithFake({QStringLiteral("COM1"), QStringLiteral("COM3")});
    expectPanelAsSaved();
}

// Closing the window while a punch holds in feed hold (the drip feed was switched off while
// the host was paused) ends the punch at once: no further line goes out, its end character does.
TEST_F(FakeDeviceSession, ClosingTheWindowEndsARunningPunch) {
    startWithFake();
    select("EndCharCombo", QStringLiteral("#3"));
    memory().setLines({QStringLiteral("N1 G01"), QStringLiteral("N2 G01")});
    ControlEngineTestSeam::setFeedHold(session->engine(), true);
    click("PunchButton");
    ASSERT_TRUE(session->engine().isPunchRunning());
    device->clearRecord();
    form().close();

    EXPECT_FALSE(form().isVisible());
    EXPECT_FALSE(session->engine().isPunchRunning());
    EXPECT_EQ(device->written(), QByteArray("\x03")) << "no further line, the end character";
}

TEST_F(FakeDeviceSession, SettingsThatCannotBeWrittenAreReportedAndTheWindowStaysOpen) {
    // The user files folder lies under a plain file: nothing can be written there, not even by
    // root.
    writeFile(folder.filePath(QStringLiteral("plain")), "not a folder");
    const QString unwritable = folder.filePath(QStringLiteral("plain")) + QLatin1Char('/');
    StartupEnvironment environment;
    environment.makeDevice = [this] {
        auto fake = std::make_unique<FakeSerialDevice>();
        device = fake.get();
        return fake;
    };
    environment.findUserFilesPath = [unwritable] { return unwritable; };
    environment.makePortList = [](const QString&) {
        return std::make_unique<FixedPortList>(QStringList{QStringLiteral("COM1")});
    };
    start(std::move(environment));
    ASSERT_EQ(portLabel(), QStringLiteral("1"));

    click("PowerButton");
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported.first(),
              QStringLiteral("Unable to write to ") + unwritable + QStringLiteral("kavro.ini"));
    EXPECT_TRUE(form().isVisible());
    EXPECT_TRUE(session->comm().Active());
}

// The window menu gets its separator, "About...", "Line Check...", "Wire Monitor..." and the
// "Control" choice at the first activation
// only, also when the About box has been opened from it in between.
TEST_F(FakeDeviceSession, WindowMenuIsBuiltOnceOverSeveralActivations) {
    startWithFake();
    QWidget other;
    other.show();
    auto menuTexts = [this] {
        QStringList texts;
        for (const QAction* action : session->windowMenu().menu()->actions())
            texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        return texts;
    };
    for (int activation = 0; activation < 3; ++activation) {
        QApplication::setActiveWindow(&other);
        QTRY_VERIFY_WITH_TIMEOUT(!form().isActiveWindow(), kWaitMs);
        QApplication::setActiveWindow(&form());
        QTRY_VERIFY_WITH_TIMEOUT(form().isActiveWindow(), kWaitMs);
    }
    EXPECT_TRUE(session->menuBuilt());
    EXPECT_EQ(menuTexts(), QStringList({"Minimize", "Close", "-", "About...", "Line Check...",
                                        "Wire Monitor...\tF2", "Check Host...", "-", "Control"}));

    for (int choice = 0; choice < 2; ++choice) {
        QTimer::singleShot(0, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        for (QAction* action : session->windowMenu().menu()->actions())
            if (action->text() == QStringLiteral("About..."))
                action->trigger();
        QApplication::setActiveWindow(&form());
        QTRY_VERIFY_WITH_TIMEOUT(form().isActiveWindow(), kWaitMs);
    }
    EXPECT_EQ(menuTexts(), QStringList({"Minimize", "Close", "-", "About...", "Line Check...",
                                        "Wire Monitor...\tF2", "Check Host...", "-", "Control"}));
}
