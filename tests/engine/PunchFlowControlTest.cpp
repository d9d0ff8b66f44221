// The punch obeys the host: its DC3 (or CTS off) holds the punch until its DC1 (or CTS on), and
// after the hold has reached the control no more than ten characters leave the port. With
// PunchIgnoresHost the punch goes on as before.

#include "TransferFixture.h"

#include "tape/TapeCodes.h"
#include "wire/WireText.h"

#include <QTest>

namespace {

QStringList Program(int lines, int width = 10) {
    QStringList program;
    for (int i = 0; i < lines; ++i)
        program << QStringLiteral("N%1").arg(i, width - 1, 10, QLatin1Char('0'));
    return program;
}

QByteArray Encoded(const QStringList& program, int code) {
    QByteArray bytes;
    for (const QString& line : program)
        bytes += EncodeTapeText(line.toLatin1() + "\r\n", code);
    return bytes;
}

struct HoldCase {
    const char* format;
    int code;
    QByteArray dc3; // as the host sends it in the tape code
    QByteArray dc1;
};

void PrintTo(const HoldCase& c, std::ostream* os) {
    *os << c.format;
}

// A punch of lines of 600 characters to a device that holds its output: three lines go out and
// the punch waits for room; the host's signals come then.
class HeldPunch : public TransferFixture {
protected:
    void SetUp() override {
        TransferFixture::SetUp();
        selectEndChar(QStringLiteral("#3"));
    }

    QStringList startWaitingPunch(int lines) {
        const QStringList program = Program(lines, 600);
        setProgram(program);
        device->holdOutput();
        engine->startPunch();
        QTest::qWait(20);
        return program;
    }
    // The device lets everything go from now on.
    void releaseOutput() {
        device->holdOutput(false);
        device->drain(1 << 20);
        QTest::qWait(30);
    }
};

class HoldInEachCode : public HeldPunch, public ::testing::WithParamInterface<HoldCase> {};

} // namespace

// On a port without an output queue (a pty) nothing at all goes out between the DC3 and the
// DC1; everything goes out afterwards, in order, and neither signal enters the text.
TEST_P(HoldInEachCode, Dc3HoldsThePunchUntilDc1) {
    const HoldCase& c = GetParam();
    selectTapeCode(QString::fromLatin1(c.format));
    const QStringList program = startWaitingPunch(8);
    const qsizetype beforeDc3 = device->written().size();
    ASSERT_EQ(device->written(), Encoded(program.mid(0, 3), c.code));
    receive(c.dc3);
    releaseOutput();
    EXPECT_TRUE(engine->hostHoldsPunch());
    EXPECT_EQ(device->written().size(), beforeDc3) << "nothing goes out while the host holds";
    receive(c.dc1);
    ASSERT_TRUE(runUntilEnded(0));
    EXPECT_EQ(device->written(), Encoded(program, c.code) + "\x03");
    EXPECT_EQ(lines(), program) << "the host's signals entered no line";
    EXPECT_FALSE(engine->hostHoldsPunch());
    // The recording shows the host's DC3 as it came, and the hold with nothing after it.
    const WireStats& wire = recorder().stats();
    EXPECT_EQ(wire.hostHolds, 1);
    EXPECT_EQ(wire.maxAfterHostHold, 0);
}

INSTANTIATE_TEST_SUITE_P(Codes, HoldInEachCode,
                         ::testing::Values(HoldCase{"ASCII", TapeAscii, "\x13", "\x11"},
                                           HoldCase{"ISO", TapeIso, "\x93", "\x11"},
                                           HoldCase{"EIA", TapeEia, "\x13", "\x11"}),
                         [](const auto& info) { return std::string(info.param.format); });

// On a port that queues output (a UART) the punch writes in small pieces once the queue is
// nearly empty: when the DC3 arrives, at most ten characters are queued or still go out.
TEST_F(HeldPunch, QueuedOutputStaysWithinTenCharactersOfTheHold) {
    device->setQueuesOutput(true);
    device->setDrainPerQuery(1);
    const QStringList program = Program(12, 40);
    setProgram(program);
    engine->startPunch();
    ASSERT_TRUE(RunEventsUntil([&] { return device->written().size() >= 150; }));
    const qint64 queuedAtDc3 = device->queued();
    const qsizetype atDc3 = device->written().size();
    receive("\x13");
    QTest::qWait(100);
    const qsizetype atDc1 = device->written().size();
    receive("\x11");
    ASSERT_TRUE(runUntilEnded(0));
    EXPECT_LE(queuedAtDc3 + (atDc1 - atDc3), PunchJob::kMostAfterHold)
        << queuedAtDc3 << " queued, " << atDc1 - atDc3 << " written after the DC3";
    for (const QByteArray& write : device->writes())
        EXPECT_LE(write.size(), PunchJob::kPunchQueueBytes);
    EXPECT_EQ(device->written(), Encoded(program, TapeAscii) + "\x03");
}

// The old behaviour, to test a host against a control that does not stop: the DC3 changes
// nothing, and the recording counts what went out after it.
TEST_F(HeldPunch, PunchIgnoringTheHostGoesOnAfterDc3) {
    change([](ControlSettings& s) { s.punchIgnoresHost = true; });
    const QStringList program = startWaitingPunch(8);
    const qsizetype atDc3 = device->written().size();
    receive("\x13");
    releaseOutput();
    ASSERT_TRUE(runUntilEnded(0));
    const QByteArray all = Encoded(program, TapeAscii);
    EXPECT_EQ(device->written(), all + "\x03");
    EXPECT_EQ(recorder().stats().maxAfterHostHold, all.size() - atDc3 + 1)
        << "every program byte after the DC3, and the end character";
}

// With CTS/RTS, CTS off holds the punch on a port that reports CTS; a port without modem lines
// (a pty) cannot hold it.
TEST_F(HeldPunch, CtsOffHoldsThePunchUntilCtsIsOn) {
    selectHandshake(QStringLiteral("CTS/RTS"));
    device->setModemInputs(ModemInputs{true, true, false, false});
    const QStringList program = startWaitingPunch(6);
    const qsizetype atOff = device->written().size();
    device->setModemInputs(ModemInputs{false, true, false, false});
    releaseOutput();
    EXPECT_EQ(device->written().size(), atOff);
    device->setModemInputs(ModemInputs{true, true, false, false});
    ASSERT_TRUE(runUntilEnded(0));
    EXPECT_EQ(device->written(), Encoded(program, TapeAscii) + "\x03");

    device->clearRecord();
    device->setModemInputs(std::nullopt);
    punch();
    EXPECT_EQ(device->written(), Encoded(program, TapeAscii) + "\x03");
}

// RESET ends a held punch as any other: no further line, RESET's signals, the end character, RTS
// off.
TEST_F(HeldPunch, ResetEndsAHeldPunch) {
    const QStringList program = startWaitingPunch(6);
    receive("\x13");
    releaseOutput();
    engine->reset();
    ASSERT_TRUE(runUntilEnded(0));
    EXPECT_EQ(device->written(), Encoded(program.mid(0, 3), TapeAscii) + "\x14\x13\x03");
    EXPECT_FALSE(engine->isPunchRunning());
    EXPECT_FALSE(device->rts);
}

// READ while the host holds the punch ends it cleanly: what went out before the end character is
// a prefix of the program, and then READ's DC1 follows.
TEST_F(HeldPunch, ReadDuringAHeldPunchEndsItCleanly) {
    const QStringList program = startWaitingPunch(6);
    receive("\x13");
    releaseOutput();
    engine->read();
    EXPECT_FALSE(engine->isPunchRunning());
    EXPECT_EQ(mode(), ControlMode::Reading);
    const QByteArray wire = device->written();
    ASSERT_TRUE(wire.endsWith("\x03\x11")) << wire.right(4).toHex(' ').constData();
    EXPECT_TRUE(Encoded(program, TapeAscii).startsWith(wire.chopped(2)))
        << "the text before the end character is a prefix of the program";
}
