// The punch obeys the host: its DC3 (or CTS off) holds the punch until its DC1 (or CTS on), and
// after the hold has reached the control no more than ten characters leave the port. With
// PunchIgnoresHost the punch goes on as before.

#include "TransferFixture.h"

#include "wire/WireText.h"
#include "tape/TapeCodes.h"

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

// A punch that the host holds after `atLine` lines; the fixture's event passes show what goes on.
class HeldPunch : public TransferFixture {
protected:
    void SetUp() override {
        TransferFixture::SetUp();
        selectEndChar(QStringLiteral("#3"));
    }

    // Feeds `bytes` from the host (and lets the receiver see them) once `when` holds.
    struct Step {
        std::function<bool()> when;
        std::function<void()> act;
        bool done = false;
    };
    void during(std::vector<Step> steps) {
        m_steps = std::move(steps);
        duringEventPass = [this] {
            for (Step& step : m_steps) {
                if (!step.done && step.when()) {
                    step.done = true;
                    step.act();
                    return;
                }
            }
        };
    }
    void hostSends(const QByteArray& bytes) {
        device->feed(bytes);
        QCoreApplication::processEvents(); // the receive event runs inside the punch
    }

    std::vector<Step> m_steps;
};

class HoldInEachCode : public HeldPunch, public ::testing::WithParamInterface<HoldCase> {};

} // namespace

// On a port without an output queue (a pty) nothing at all goes out between the DC3 and the
// DC1; everything goes out afterwards, in order, and neither signal enters the text.
TEST_P(HoldInEachCode, Dc3HoldsThePunchUntilDc1) {
    const HoldCase& c = GetParam();
    selectTapeCode(QString::fromLatin1(c.format));
    const QStringList program = Program(8);
    setProgram(program);
    qsizetype atDc3 = -1;
    qsizetype atDc1 = -1;
    int heldPasses = 0;
    during({{[&] { return state().Punching && engine->activeLine() == 3; },
             [&] {
                 hostSends(c.dc3);
                 atDc3 = device->written().size();
             }},
            {[&] { return atDc3 >= 0 && ++heldPasses == 30; },
             [&] {
                 atDc1 = device->written().size();
                 hostSends(c.dc1);
             }}});
    punch().PunchButtonClick();
    ASSERT_GE(atDc3, 0);
    ASSERT_GE(atDc1, 0) << "the punch ended while held";
    EXPECT_EQ(atDc1, atDc3) << "nothing went out while the host held the punch";
    EXPECT_EQ(device->written(), Encoded(program, c.code) + "\x03");
    EXPECT_EQ(lines(), program) << "the host's signals entered no line";
    EXPECT_GE(pauses.count(ProgramPunch::kPollMs), 20) << "the hold waits without spinning";
    EXPECT_FALSE(state().HostHold);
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
    qsizetype atDc3 = -1;
    qint64 queuedAtDc3 = -1;
    qsizetype atDc1 = -1;
    int heldPasses = 0;
    during({{[&] { return device->written().size() >= 150; },
             [&] {
                 queuedAtDc3 = device->queued();
                 atDc3 = device->written().size();
                 hostSends("\x13");
             }},
            {[&] { return atDc3 >= 0 && ++heldPasses == 200; },
             [&] {
                 atDc1 = device->written().size();
                 hostSends("\x11");
             }}});
    punch().PunchButtonClick();
    ASSERT_GE(atDc1, 0);
    EXPECT_LE(queuedAtDc3 + (atDc1 - atDc3), ProgramPunch::kMostAfterHold)
        << queuedAtDc3 << " queued, " << atDc1 - atDc3 << " written after the DC3";
    for (const QByteArray& write : device->writes())
        EXPECT_LE(write.size(), ProgramPunch::kPunchQueueBytes);
    EXPECT_EQ(device->written(), Encoded(program, TapeAscii) + "\x03");
    EXPECT_GT(lineWaits, 0) << "it waited for the queue";
}

// The old behaviour, to test a host against a control that does not stop: the DC3 changes
// nothing, and the recording counts what went out after it.
TEST_F(HeldPunch, PunchIgnoringTheHostGoesOnAfterDc3) {
    change([](ControlSettings& s) { s.punchIgnoresHost = true; });
    const QStringList program = Program(8);
    setProgram(program);
    qsizetype atDc3 = -1;
    during({{[&] { return state().Punching && engine->activeLine() == 3; },
             [&] {
                 hostSends("\x13");
                 atDc3 = device->written().size();
             }}});
    punch().PunchButtonClick();
    ASSERT_GE(atDc3, 0);
    const QByteArray all = Encoded(program, TapeAscii);
    EXPECT_EQ(device->written(), all + "\x03");
    EXPECT_EQ(pauses.count(ProgramPunch::kPollMs), 0) << "it never waited";
    EXPECT_EQ(recorder().stats().maxAfterHostHold, all.size() - atDc3 + 1)
        << "every program byte after the DC3, and the end character";
}

// With CTS/RTS, CTS off holds the punch on a port that reports CTS; a port without modem lines
// (a pty) cannot hold it.
TEST_F(HeldPunch, CtsOffHoldsThePunchUntilCtsIsOn) {
    selectHandshake(QStringLiteral("CTS/RTS"));
    device->setModemInputs(ModemInputs{true, true, false, false});
    const QStringList program = Program(6);
    setProgram(program);
    qsizetype atOff = -1;
    qsizetype atOn = -1;
    int heldPasses = 0;
    during({{[&] { return state().Punching && engine->activeLine() == 2; },
             [&] {
                 device->setModemInputs(ModemInputs{false, true, false, false});
                 atOff = device->written().size();
             }},
            {[&] { return atOff >= 0 && ++heldPasses == 30; },
             [&] {
                 atOn = device->written().size();
                 device->setModemInputs(ModemInputs{true, true, false, false});
             }}});
    punch().PunchButtonClick();
    ASSERT_GE(atOn, 0);
    EXPECT_EQ(atOn, atOff);
    EXPECT_EQ(device->written(), Encoded(program, TapeAscii) + "\x03");

    device->clearRecord();
    device->setModemInputs(std::nullopt);
    during({});
    punch().PunchButtonClick();
    EXPECT_EQ(device->written(), Encoded(program, TapeAscii) + "\x03");
}

// RESET ends a held punch as any other: no further line, RESET's signals, the end character, RTS
// off.
TEST_F(HeldPunch, ResetEndsAHeldPunch) {
    const QStringList program = Program(6);
    setProgram(program);
    qsizetype atDc3 = -1;
    int heldPasses = 0;
    during({{[&] { return state().Punching && engine->activeLine() == 2; },
             [&] {
                 hostSends("\x13");
                 atDc3 = device->written().size();
             }},
            {[&] { return atDc3 >= 0 && ++heldPasses == 10; },
             [&] { commands().ResetButtonClick(); }}});
    punch().PunchButtonClick();
    ASSERT_GE(atDc3, 0);
    EXPECT_EQ(device->written(), Encoded(program.mid(0, 2), TapeAscii) + "\x14\x13\x03");
    EXPECT_FALSE(state().Punching);
    EXPECT_FALSE(device->rts);
}
