// What each control family sends on RESET, and its DSR rules, over the fake device (a pty has
// no modem lines): the panel's RESET bytes are not the families'.

#include "TransferFixture.h"

#include "device/serial/ModemInputs.h"

namespace {

struct ResetCase {
    const char* name;
    ControlFamily family;
    bool punch;
    bool remoteBuffer;
    QByteArray sent; // what RESET puts on the wire
};

void PrintTo(const ResetCase& c, std::ostream* os) {
    *os << c.name;
}

class DialectReset : public TransferFixture, public ::testing::WithParamInterface<ResetCase> {
protected:
    void play(ControlFamily family, const std::function<void(ControlSettings&)>& edit = {}) {
        change([&](ControlSettings& s) {
            s.control = family;
            s.formatType = TapeIso;
            if (edit)
                edit(s);
        });
    }
};

} // namespace

TEST_P(DialectReset, SendsWhatTheControlSends) {
    const ResetCase& c = GetParam();
    play(c.family, [&](ControlSettings& s) { s.dialect.remoteBuffer = c.remoteBuffer; });
    if (c.punch) {
        ControlEngineTestSeam::setFeedHold(*engine, true); // held before its first line
        setProgram({QStringLiteral("N1"), QStringLiteral("N2")});
        engine->startPunch();
    } else {
        engine->read();
    }
    ASSERT_TRUE(engine->activeTransfer());
    device->clearRecord();
    engine->reset();
    deliver();
    EXPECT_EQ(device->written().toHex(' '), c.sent.toHex(' '));
    EXPECT_EQ(ended.size(), 1);
    EXPECT_EQ(ended.front().second, EndReason::Reset);
    EXPECT_FALSE(engine->lastAlarm()) << "RESET is no alarm";
}

INSTANTIATE_TEST_SUITE_P(
    Families, DialectReset,
    ::testing::Values(
        ResetCase{"FanucRead", ControlFamily::Fanuc, false, false, "\x93"},
        ResetCase{"FanucReadRemoteBuffer", ControlFamily::Fanuc, false, true, "\x93\x16"},
        ResetCase{"FanucPunch", ControlFamily::Fanuc, true, false, "\x14"},
        ResetCase{"FanucPunchRemoteBuffer", ControlFamily::Fanuc, true, true, "\x14\x16"},
        ResetCase{"HeidenhainRead", ControlFamily::Heidenhain, false, false, "\x04"},
        ResetCase{"HeidenhainPunch", ControlFamily::Heidenhain, true, false, "\x04"},
        ResetCase{"SinumerikRead", ControlFamily::Sinumerik, false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct DsrCase {
    const char* name;
    ControlFamily family;
    unsigned v24;
    bool dsrAtStart;
    QString alarm; // empty: none
};

void PrintTo(const DsrCase& c, std::ostream* os) {
    *os << c.name;
}

class DialectDsr : public TransferFixture, public ::testing::WithParamInterface<DsrCase> {};

} // namespace

// FANUC 086 and SINUMERIK bit 4 when DSR drops during READ; HEIDENHAIN when it is off at the
// start.
TEST_P(DialectDsr, ReadStopsAsTheControlDoes) {
    const DsrCase& c = GetParam();
    device->setModemInputs(ModemInputs{true, c.dsrAtStart, false, false});
    change([&](ControlSettings& s) {
        s.control = c.family;
        s.dialect.v24Controls = c.v24;
    });
    engine->read();
    receive("N1\n");
    device->setModemInputs(ModemInputs{true, false, false, false});
    deliver();
    if (c.alarm.isEmpty()) {
        EXPECT_TRUE(engine->activeTransfer());
        EXPECT_FALSE(engine->lastAlarm());
        return;
    }
    EXPECT_FALSE(engine->activeTransfer());
    ASSERT_TRUE(engine->lastAlarm());
    EXPECT_EQ(engine->lastAlarm()->shown(), c.alarm);
    EXPECT_EQ(engine->statusText(), c.alarm);
}

INSTANTIATE_TEST_SUITE_P(
    Families, DialectDsr,
    ::testing::Values(DsrCase{"Fanuc086", ControlFamily::Fanuc, 0x4C, true,
                              "ALARM 086 DR SIGNAL OFF"},
                      DsrCase{"SinumerikBit4", ControlFamily::Sinumerik, 0x5C, true,
                              "V.24: DSR off, transfer interrupted"},
                      DsrCase{"SinumerikWithoutBit4", ControlFamily::Sinumerik, 0x4C, true, ""},
                      DsrCase{"HeidenhainNotReady", ControlFamily::Heidenhain, 0x4C, false,
                              "EXT. OUTPUT/INPUT NOT READY"},
                      DsrCase{"HeidenhainReadyAtStart", ControlFamily::Heidenhain, 0x4C, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {
class DialectControl : public TransferFixture {};
} // namespace

TEST_F(DialectControl, SinumerikRefusesANameItCannotStore) {
    change([](ControlSettings& s) { s.control = ControlFamily::Sinumerik; });
    setProgram({QStringLiteral("M30")});
    engine->setLoadedProgramName(QStringLiteral("shaft-1"));
    engine->startPunch();
    deliver();
    EXPECT_FALSE(engine->activeTransfer());
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended.front().second, EndReason::Alarm);
    ASSERT_TRUE(engine->lastAlarm());
    EXPECT_TRUE(engine->lastAlarm()->text.contains(QLatin1String("'shaft-1'")));
    EXPECT_EQ(device->written(), QByteArray()) << "nothing went out";
}

// Outside READ and PUNCH a family's control reads nothing; the panel keeps listening.
TEST_F(DialectControl, FamilyDiscardsInputOutsideATransfer) {
    change([](ControlSettings& s) { s.control = ControlFamily::Fanuc; });
    receive("N1\nN2\n");
    EXPECT_TRUE(lines().isEmpty());
    change([](ControlSettings& s) { s.control = ControlFamily::Panel; });
    receive("N1\nN2\n");
    EXPECT_EQ(lines(), (QStringList{"N1", "N2"}));
}

// Choosing another control during a transfer ends it as RESET would.
TEST_F(DialectControl, ChangingTheControlEndsTheTransfer) {
    change([](ControlSettings& s) { s.control = ControlFamily::Heidenhain; });
    engine->read();
    device->clearRecord();
    change([](ControlSettings& s) { s.control = ControlFamily::Fanuc; });
    EXPECT_FALSE(engine->activeTransfer());
    EXPECT_EQ(device->written(), QByteArray("\x04"));
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended.front().second, EndReason::Reset);
}
