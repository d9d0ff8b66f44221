#include "engine/PortControl.h"
#include "device/port/CommPort.h"
#include "engine/ControlEngine.h"
#include "device/serial/DeviceAccessHint.h"
#include "support/ControlEngineTestSeam.h"
#include "support/FakeSerialDevice.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class PortControlTest : public ::testing::Test {
protected:
    PortControlTest() {
        auto device = std::make_unique<FakeSerialDevice>();
        fake = device.get();
        engine = std::make_unique<ControlEngine>(std::move(device), [](int n) {
            return n <= 0 ? QString() : QStringLiteral("/dev/ttyS%1").arg(n - 1);
        });
        // A control whose panel has no entry selected in any list yet.
        ControlSettings none;
        none.baudRate = none.dataBits = none.stopBits = std::nullopt;
        none.parity = Parity::Unset;
        none.handshake = Handshake::Unset;
        none.endCharacter = EndCharacter::Unset;
        none.formatType = -1;
        engine->setSettings(none);
    }

    PortControl& control() { return ControlEngineTestSeam::port(*engine); }
    CommPort& comm() { return engine->comm(); }

    void change(const std::function<void(ControlSettings&)>& edit) {
        ControlSettings s = engine->settings();
        edit(s);
        engine->setSettings(s);
    }

    void selectAll(const QString& baud, const QString& bits, const QString& stop,
                   const QString& parity, const QString& mode, const QString& format) {
        change([&](ControlSettings& s) {
            s.baudRate = SettingsText::toBaudRate(baud);
            s.dataBits = SettingsText::toDataBits(bits);
            s.stopBits = SettingsText::toStopBits(stop);
            s.parity = SettingsText::toParity(parity);
            s.handshake = SettingsText::toHandshake(mode);
            s.formatType = int(SettingsText::tapeCodes().indexOf(format));
        });
    }

    FakeSerialDevice* fake = nullptr;
    std::unique_ptr<ControlEngine> engine;
};

TEST_F(PortControlTest, AppliedSelectionsReachThePortAndTheStatusLine) {
    control().SwitchPort(1);
    selectAll("9600", "7", "2", "Even", "Xon/Xoff", "ISO");
    engine->applyPortSettings();
    control().ShowPortStatus();
    EXPECT_EQ(engine->statusText(),
              "Com:1, Baud:9600, Databits:7, Stopbits:2, Parity:Even, Flow:Xon/Xoff, Format:ISO");
    EXPECT_EQ(fake->baud, 9600);
    EXPECT_EQ(fake->dataBits, 7);
    EXPECT_EQ(fake->stopBits, 2);
    EXPECT_EQ(fake->parity, SerialParity::Even);
    EXPECT_EQ(engine->tapeCode(), 1);
    EXPECT_FALSE(ControlEngineTestSeam::hardwareHandshake(*engine));

    selectAll("115200", "8", "1", "None", "CTS/RTS", "EIA");
    engine->applyPortSettings();
    control().ShowPortStatus();
    EXPECT_EQ(engine->statusText(),
              "Com:1, Baud:115200, Databits:8, Stopbits:1, Parity:None, Flow:CTS/RTS, Format:EIA");
    EXPECT_EQ(fake->baud, 115200);
    EXPECT_TRUE(ControlEngineTestSeam::hardwareHandshake(*engine));
}

TEST_F(PortControlTest, NoSelectionsGiveTheFallbacksAndLeaveParity) {
    control().SetPortParity("Odd");
    control().SwitchPort(2);
    ControlEngineTestSeam::setTapeCode(*engine, 1);
    ControlEngineTestSeam::setHardwareHandshake(*engine, false);
    engine->applyPortSettings();
    EXPECT_EQ(comm().Baudrate(), 2400);
    EXPECT_EQ(comm().Databits(), 8);
    EXPECT_EQ(comm().Stopbits(), 1);
    EXPECT_EQ(comm().Parity(), SerialParity::Odd);
    EXPECT_EQ(fake->parity, SerialParity::Odd);
    EXPECT_EQ(engine->tapeCode(), -1);
    EXPECT_TRUE(ControlEngineTestSeam::hardwareHandshake(*engine));
    control().ShowPortStatus();
    EXPECT_EQ(engine->statusText(),
              "Com:2, Baud:2400, Databits:8, Stopbits:1, Parity:, Flow:, Format:");
}

TEST_F(PortControlTest, ValuesOutsideTheTablesLeaveThePortButShowInTheStatus) {
    control().SwitchPort(1);
    fake->clearRecord();
    control().SetPortBaud(57600);
    control().SetPortDataBits(6);
    control().SetPortStopBits(3);
    control().SetPortParity("even");
    EXPECT_TRUE(fake->log().isEmpty());
    EXPECT_EQ(comm().Baudrate(), 1200);
    EXPECT_EQ(comm().Parity(), SerialParity::None);
    change([&](ControlSettings& s) { s.handshake = SettingsText::toHandshake("None"); });
    ControlEngineTestSeam::setTapeCode(*engine, 7);
    control().ShowPortStatus();
    EXPECT_EQ(engine->statusText(),
              "Com:1, Baud:57600, Databits:6, Stopbits:3, Parity:even, Flow:None, Format:");
}

struct HandshakeCase {
    const char* mode;
    bool ctsAlways;
    bool dtrAlways;
    QStringList lineLog; // what reaches the device's lines
    bool ctsLamp;
    bool dtrLamp;
    int hardwareHandshake;
};

class HandshakeTest : public PortControlTest,
                      public ::testing::WithParamInterface<HandshakeCase> {};

// Xon/Xoff drives RTS and DTR from the two "Always On" boxes; the other modes leave lines and
// lamps as they are.
TEST_P(HandshakeTest, LinesAndLampsFollowTheMode) {
    const HandshakeCase& c = GetParam();
    control().SwitchPort(1);
    ControlEngineTestSeam::showLamp(*engine, Lamp::Cts, false);
    ControlEngineTestSeam::showLamp(*engine, Lamp::Dtr, true);
    change([&](ControlSettings& s) { s.ctsAlways = c.ctsAlways; });
    change([&](ControlSettings& s) { s.dtrAlways = c.dtrAlways; });
    change([&](ControlSettings& s) { s.handshake = SettingsText::toHandshake(c.mode); });
    fake->clearRecord();
    engine->applyPortSettings();
    QStringList lines;
    for (const QString& entry : fake->log()) {
        if (entry.startsWith("RTS") || entry.startsWith("DTR"))
            lines.append(entry);
    }
    EXPECT_EQ(lines, c.lineLog);
    EXPECT_EQ(engine->lamp(Lamp::Cts), c.ctsLamp);
    EXPECT_EQ(engine->lamp(Lamp::Dtr), c.dtrLamp);
    EXPECT_EQ(ControlEngineTestSeam::hardwareHandshake(*engine), c.hardwareHandshake == 1);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HandshakeTest,
    ::testing::Values(HandshakeCase{"Xon/Xoff", true, false, {"RTS:1", "DTR:0"}, true, false, 0},
                      HandshakeCase{"Xon/Xoff", false, true, {"RTS:0", "DTR:1"}, false, true, 0},
                      HandshakeCase{"CTS/RTS", true, false, {}, false, true, 1},
                      HandshakeCase{"None", true, false, {}, false, true, 1},
                      HandshakeCase{"", true, false, {}, false, true, 1}));

TEST_F(PortControlTest, SwitchPortBoundsTheNumber) {
    const QList<QPair<int, int>> cases = {{0, 1}, {-5, 1}, {256, 1}, {255, 255}, {3, 3}};
    for (const auto& [given, used] : cases) {
        control().SwitchPort(given);
        EXPECT_EQ(comm().PortNum(), used) << given;
        EXPECT_EQ(control().applied().PortNumber, used) << given;
        EXPECT_EQ(fake->openedPath(), QStringLiteral("/dev/ttyS%1").arg(used - 1)) << given;
        EXPECT_EQ(engine->portLabel(), QString::number(used)) << given;
    }
}

TEST_F(PortControlTest, SwitchPortClosesFirstDiscardingPendingBytes) {
    control().SwitchPort(1);
    ControlEngineTestSeam::showLamp(*engine, Lamp::Cts, true);
    fake->clearRecord();
    control().SwitchPort(2);
    EXPECT_EQ(fake->log().mid(0, 3), QStringList({"PURGE", "CLOSE", "OPEN:/dev/ttyS1"}));
    EXPECT_EQ(fake->log().mid(fake->log().size() - 2), QStringList({"RTS:0", "DTR:0"}));
    EXPECT_TRUE(engine->lamp(Lamp::Cts)) << "opening does not repaint the lamps";
}

TEST_F(PortControlTest, ClosePortOnAClosedPortDoesNothing) {
    control().ClosePort();
    EXPECT_TRUE(fake->log().isEmpty());
}

TEST_F(PortControlTest, OpenFailureTextCarriesTheNumberAndTheCleanedMessage) {
    struct Case {
        QString message;
        QString label;
    };
    // The fixture's devices (/dev/ttyS2) are no files this user lacks access to: no dialout
    // hint, whatever the message says.
    const QList<Case> cases = {
        {"Device or resource busy", "Cannot open COM3 Device or resource busy"},
        {"The device is in use. \r\n", "Cannot open COM3 The device is in use"},
        {"Permission denied", "Cannot open COM3 Permission denied"},
    };
    for (const Case& c : cases) {
        fake->failOpen(c.message);
        engine->setPortLabel("---");
        control().SwitchPort(3);
        EXPECT_FALSE(control().PortIsOpen());
        EXPECT_EQ(engine->portLabel(), c.label);
    }
    control().ShowPortStatus();
    EXPECT_TRUE(engine->statusText().startsWith("Com:3,"));
}

// Another process holding the device is told apart from a permission problem: the label names
// the device and the holder, and gives no dialout hint.
TEST_F(PortControlTest, APortHeldByAnotherProcessSaysSo) {
    fake->failOpen(QStringLiteral("Permission denied"), 1234);
    control().SwitchPort(7);
    EXPECT_FALSE(control().PortIsOpen());
    EXPECT_EQ(engine->portLabel(), "COM7 (/dev/ttyS6) is in use by process 1234");

    control().SwitchToDevice(QStringLiteral("/dev/ttyUSB0"), 33);
    EXPECT_EQ(engine->portLabel(), "COM33 (/dev/ttyUSB0) is in use by process 1234");
}

// The dialout hint follows access(2) on the device: a device this user can read and write gets
// none even when the open failed with "Permission denied"; one without access gets it, except
// for root, who never lacks access.
TEST_F(PortControlTest, TheDialoutHintOnlyWhenTheUserLacksAccess) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString open = folder.filePath(QStringLiteral("ttyOpen"));
    const QString locked = folder.filePath(QStringLiteral("ttyLocked"));
    for (const QString& path : {open, locked}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    fake->failOpen(QStringLiteral("Permission denied"));

    control().SwitchToDevice(open, 0);
    EXPECT_EQ(engine->portLabel(), "Cannot open " + open + " Permission denied");

    control().SwitchToDevice(locked, 0);
    // Root may open anything: no hint. Anyone else is told whose the device is and what to do.
    const QString hint = ::geteuid() == 0
                             ? QString()
                             : " (" + DeviceAccessHint::forDevice(locked) + QLatin1Char(')');
    EXPECT_EQ(engine->portLabel(), "Cannot open " + locked + " Permission denied" + hint);
}

// A successful open replaces a stale text: the device lost earlier, or an open that failed.
TEST_F(PortControlTest, ASuccessfulOpenClearsALostOrFailedText) {
    control().SwitchPort(4);
    fake->vanish("Input/output error");
    EXPECT_EQ(engine->portLabel(), "COM4 lost: Input/output error");
    engine->read(); // READ opens a closed port
    EXPECT_TRUE(control().PortIsOpen());
    EXPECT_EQ(engine->portLabel(), "4");

    control().ClosePort();
    fake->failOpen(QStringLiteral("No such file or directory"));
    control().OpenPort();
    EXPECT_EQ(engine->portLabel(), "Cannot open COM4 No such file or directory");
    fake->failOpen(QString());
    engine->reset(); // RESET opens a closed port too
    EXPECT_TRUE(control().PortIsOpen());
    EXPECT_EQ(engine->portLabel(), "4");
}

TEST_F(PortControlTest, OpenWithoutAPortNumberFails) {
    control().OpenPort();
    EXPECT_FALSE(control().PortIsOpen());
    EXPECT_EQ(engine->portLabel(), "Cannot open COM0 No such file or directory");
    control().ShowPortStatus();
    EXPECT_TRUE(engine->statusText().startsWith("Com:0,"));
}

TEST_F(PortControlTest, OpenPortOnAnOpenPortDoesNothing) {
    control().SwitchPort(1);
    fake->clearRecord();
    control().OpenPort();
    EXPECT_TRUE(fake->log().isEmpty());
}

TEST_F(PortControlTest, RtsAndDtrPaintTheirLamps) {
    control().SwitchPort(1);
    fake->clearRecord();
    control().SetRtsLine(true);
    control().SetDtrLine(false);
    control().SetRtsLine(false);
    control().SetDtrLine(true);
    EXPECT_EQ(fake->log(), QStringList({"RTS:1", "DTR:0", "RTS:0", "DTR:1"}));
    EXPECT_FALSE(engine->lamp(Lamp::Cts));
    EXPECT_TRUE(engine->lamp(Lamp::Dtr));
}

TEST_F(PortControlTest, LinesOnAClosedPortChangeOnlyTheLamps) {
    ControlEngineTestSeam::showLamp(*engine, Lamp::Cts, false);
    control().SetRtsLine(true);
    control().SetDtrLine(false);
    EXPECT_TRUE(fake->log().isEmpty());
    EXPECT_TRUE(engine->lamp(Lamp::Cts));
    EXPECT_FALSE(engine->lamp(Lamp::Dtr));
    control().SwitchPort(1);
    EXPECT_FALSE(fake->rts) << "RTS is off after the open";
    EXPECT_TRUE(engine->lamp(Lamp::Cts)) << "while the lamp still shows the request";
}

TEST_F(PortControlTest, CommWriteCharWritesOnlyToAnOpenPort) {
    EXPECT_FALSE(control().CommWriteChar(0x11));
    control().SwitchPort(1);
    EXPECT_TRUE(control().CommWriteChar(0x13));
    EXPECT_EQ(fake->written(), QByteArray("\x13"));
}

TEST_F(PortControlTest, PortListChangeWaitsForTheEndOfStartUp) {
    engine->choosePort("3= ( USB Serial Port )");
    EXPECT_TRUE(fake->log().isEmpty());
    EXPECT_EQ(engine->portLabel(), "---");
    EXPECT_EQ(engine->statusText(), "---");

    engine->finishStartup();
    engine->choosePort("3= ( USB Serial Port )");
    EXPECT_EQ(comm().PortNum(), 3);
    EXPECT_TRUE(control().PortIsOpen());
    EXPECT_EQ(engine->portLabel(), "3");
    EXPECT_TRUE(engine->statusText().startsWith("Com:3, Baud:0,"));
}

TEST_F(PortControlTest, PortListTextsAndTheirPorts) {
    engine->finishStartup();
    const QList<QPair<QString, int>> cases = {{"4", 4}, {"", 1}, {" 12= ", 12}, {"0", 1}};
    for (const auto& [text, port] : cases) {
        engine->choosePort(text);
        EXPECT_EQ(comm().PortNum(), port) << text.toStdString();
        EXPECT_TRUE(engine->statusText().startsWith(QStringLiteral("Com:%1,").arg(port)));
    }
}

// The port box takes what the operator types as well as its entries: a number, COMn in any letter
// case, or a device path, which shows the COM number [Ports] or the fixed rule gives it (the
// path itself when it has none).
TEST_F(PortControlTest, TypedPortNamesOpenTheirPorts) {
    engine->setConfiguredPorts([] {
        return QMap<int, QString>{{9, QStringLiteral("/tmp/ttyV0")}};
    });
    engine->finishStartup();
    const struct {
        const char* text;
        const char* opened; // the device opened
        const char* label;
        int statusPort;
    } cases[] = {
        {"7", "/dev/ttyS6", "7", 7},
        {"COM7", "/dev/ttyS6", "7", 7},
        {"com12", "/dev/ttyS11", "12", 12},
        {" COM3 ", "/dev/ttyS2", "3", 3},
        {"/dev/ttyUSB0", "/dev/ttyUSB0", "33", 33},
        {"/tmp/ttyV0", "/tmp/ttyV0", "9", 9},
        {"/dev/ttyX", "/dev/ttyX", "/dev/ttyX", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        engine->choosePort(QString::fromLatin1(c.text));
        EXPECT_TRUE(control().PortIsOpen());
        EXPECT_EQ(fake->openedPath(), QLatin1String(c.opened));
        EXPECT_EQ(engine->portLabel(), QLatin1String(c.label));
        EXPECT_TRUE(engine->statusText().startsWith(QStringLiteral("Com:%1,").arg(c.statusPort)));
    }
    // A number again leaves the device path behind.
    engine->choosePort(QStringLiteral("COM2"));
    EXPECT_EQ(fake->openedPath(), QStringLiteral("/dev/ttyS1"));
    EXPECT_EQ(comm().DevicePath(), QString());
}

TEST_F(PortControlTest, PortListTextThatNamesNoPortChangesNothing) {
    engine->finishStartup();
    control().SwitchPort(2);
    control().ShowPortStatus();
    const QString status = engine->statusText();
    for (const QString& text : {QStringLiteral("COM300"), QStringLiteral("Port3"),
                                QStringLiteral("COM"), QStringLiteral("ttyUSB0")}) {
        SCOPED_TRACE(text.toStdString());
        fake->clearRecord();
        EXPECT_FALSE(PortControl::SelectedPortNumber(text).has_value());
        engine->choosePort(text);
        EXPECT_TRUE(fake->log().isEmpty());
        EXPECT_EQ(comm().PortNum(), 2);
        EXPECT_TRUE(control().PortIsOpen());
        EXPECT_EQ(engine->statusText(), status);
        EXPECT_EQ(engine->portLabel(), "Not a port number: " + text);
    }
}

TEST_F(PortControlTest, VanishedDeviceIsShownInThePortLabel) {
    engine->programMemory().setLines({"%", "N10 G0 X1", "M30"});
    control().SwitchPort(4);
    fake->vanish("Input/output error");
    EXPECT_FALSE(control().PortIsOpen());
    EXPECT_EQ(engine->portLabel(), "COM4 lost: Input/output error");
    EXPECT_EQ(engine->programMemory().lines(), QStringList({"%", "N10 G0 X1", "M30"}));
    control().OpenPort();
    EXPECT_TRUE(control().PortIsOpen()) << "the port opens again when the device is back";
}

} // namespace
