#include "engine/PortControl.h"
#include "device/CommPort.h"
#include "support/FakePanel.h"
#include "support/FakeSerialDevice.h"
#include "engine/TransferState.h"

#include <gtest/gtest.h>

namespace {

class PortControlTest : public ::testing::Test {
protected:
    PortControlTest() {
        ResetTransferState();
        auto device = std::make_unique<FakeSerialDevice>();
        fake = device.get();
        comm = std::make_unique<CommPort>(std::move(device), [](int n) {
            return n <= 0 ? QString() : QStringLiteral("/dev/ttyS%1").arg(n - 1);
        });
        control = std::make_unique<PortControl>(*comm, panel);
    }
    ~PortControlTest() override { ResetTransferState(); }

    void selectAll(const QString& baud, const QString& bits, const QString& stop,
                   const QString& parity, const QString& mode, const QString& format) {
        panel.select(PickList::Baud, baud);
        panel.select(PickList::DataBits, bits);
        panel.select(PickList::StopBits, stop);
        panel.select(PickList::Parity, parity);
        panel.select(PickList::Mode, mode);
        panel.select(PickList::Format, format);
    }

    FakePanel panel;
    FakeSerialDevice* fake = nullptr;
    std::unique_ptr<CommPort> comm;
    std::unique_ptr<PortControl> control;
};

TEST_F(PortControlTest, AppliedSelectionsReachThePortAndTheStatusLine) {
    control->SwitchPort(1);
    selectAll("9600", "7", "2", "Even", "Xon/Xoff", "ISO");
    control->ApplyPortSettings();
    control->ShowPortStatus();
    EXPECT_EQ(panel.statusText(),
              "Com:1, Baud:9600, Databits:7, Stopbits:2, Parity:Even, Flow:Xon/Xoff, Format:ISO");
    EXPECT_EQ(fake->baud, 9600);
    EXPECT_EQ(fake->dataBits, 7);
    EXPECT_EQ(fake->stopBits, 2);
    EXPECT_EQ(fake->parity, SerialParity::Even);
    EXPECT_EQ(Transfer.FormatType, 1);
    EXPECT_EQ(Transfer.HardwareHandshake, 0);

    selectAll("115200", "8", "1", "None", "CTS/RTS", "EIA");
    control->ApplyPortSettings();
    control->ShowPortStatus();
    EXPECT_EQ(panel.statusText(),
              "Com:1, Baud:115200, Databits:8, Stopbits:1, Parity:None, Flow:CTS/RTS, Format:EIA");
    EXPECT_EQ(fake->baud, 115200);
    EXPECT_EQ(Transfer.HardwareHandshake, 1);
}

TEST_F(PortControlTest, NoSelectionsGiveTheFallbacksAndLeaveParity) {
    control->SetPortParity("Odd");
    control->SwitchPort(2);
    Transfer.FormatType = 1;
    Transfer.HardwareHandshake = 0;
    control->ApplyPortSettings();
    EXPECT_EQ(comm->Baudrate(), 2400);
    EXPECT_EQ(comm->Databits(), 8);
    EXPECT_EQ(comm->Stopbits(), 1);
    EXPECT_EQ(comm->Parity(), SerialParity::Odd);
    EXPECT_EQ(fake->parity, SerialParity::Odd);
    EXPECT_EQ(Transfer.FormatType, -1);
    EXPECT_EQ(Transfer.HardwareHandshake, 1);
    control->ShowPortStatus();
    EXPECT_EQ(panel.statusText(),
              "Com:2, Baud:2400, Databits:8, Stopbits:1, Parity:, Flow:, Format:");
}

TEST_F(PortControlTest, ValuesOutsideTheTablesLeaveThePortButShowInTheStatus) {
    control->SwitchPort(1);
    fake->clearRecord();
    control->SetPortBaud(57600);
    control->SetPortDataBits(6);
    control->SetPortStopBits(3);
    control->SetPortParity("even");
    EXPECT_TRUE(fake->log().isEmpty());
    EXPECT_EQ(comm->Baudrate(), 1200);
    EXPECT_EQ(comm->Parity(), SerialParity::None);
    panel.select(PickList::Mode, "None");
    Transfer.FormatType = 7;
    control->ShowPortStatus();
    EXPECT_EQ(panel.statusText(),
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
    control->SwitchPort(1);
    panel.lamps[Lamp::Cts] = false;
    panel.lamps[Lamp::Dtr] = true;
    panel.setTicked(Option::CtsAlways, c.ctsAlways);
    panel.setTicked(Option::DtrAlways, c.dtrAlways);
    panel.select(PickList::Mode, c.mode);
    fake->clearRecord();
    control->ApplyPortSettings();
    QStringList lines;
    for (const QString& entry : fake->log()) {
        if (entry.startsWith("RTS") || entry.startsWith("DTR"))
            lines.append(entry);
    }
    EXPECT_EQ(lines, c.lineLog);
    EXPECT_EQ(panel.lamps[Lamp::Cts], c.ctsLamp);
    EXPECT_EQ(panel.lamps[Lamp::Dtr], c.dtrLamp);
    EXPECT_EQ(Transfer.HardwareHandshake, c.hardwareHandshake);
    const FlowControlSettings& flow = comm->FlowControl();
    EXPECT_FALSE(flow.OutCtsFlow || flow.OutDsrFlow || flow.XonXoffIn || flow.XonXoffOut);
    EXPECT_EQ(flow.ControlRts, RtsControl::Disabled);
    EXPECT_EQ(flow.ControlDtr, DtrControl::Disabled);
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
        control->SwitchPort(given);
        EXPECT_EQ(comm->PortNum(), used) << given;
        EXPECT_EQ(control->applied().PortNumber, used) << given;
        EXPECT_EQ(fake->openedPath(), QStringLiteral("/dev/ttyS%1").arg(used - 1)) << given;
        EXPECT_EQ(panel.portLabel(), QString::number(used)) << given;
    }
}

TEST_F(PortControlTest, SwitchPortClosesFirstDiscardingPendingBytes) {
    control->SwitchPort(1);
    panel.lamps[Lamp::Cts] = true;
    fake->clearRecord();
    control->SwitchPort(2);
    EXPECT_EQ(fake->log().mid(0, 3), QStringList({"PURGE", "CLOSE", "OPEN:/dev/ttyS1"}));
    EXPECT_EQ(fake->log().mid(fake->log().size() - 2), QStringList({"RTS:0", "DTR:0"}));
    EXPECT_TRUE(panel.lamps[Lamp::Cts]) << "opening does not repaint the lamps";
}

TEST_F(PortControlTest, ClosePortOnAClosedPortDoesNothing) {
    control->ClosePort();
    EXPECT_TRUE(fake->log().isEmpty());
}

TEST_F(PortControlTest, OpenFailureTextCarriesTheNumberAndTheCleanedMessage) {
    struct Case {
        QString message;
        QString label;
    };
    const QList<Case> cases = {
        {"Device or resource busy", "Cannot open COM3 Device or resource busy"},
        {"The device is in use. \r\n", "Cannot open COM3 The device is in use"},
        {"Permission denied",
         "Cannot open COM3 Permission denied (the user needs the dialout group)"},
    };
    for (const Case& c : cases) {
        fake->failOpen(c.message);
        panel.setPortLabel("---");
        control->SwitchPort(3);
        EXPECT_FALSE(control->PortIsOpen());
        EXPECT_EQ(panel.portLabel(), c.label);
    }
    control->ShowPortStatus();
    EXPECT_TRUE(panel.statusText().startsWith("Com:3,"));
}

TEST_F(PortControlTest, OpenWithoutAPortNumberFails) {
    control->OpenPort();
    EXPECT_FALSE(control->PortIsOpen());
    EXPECT_EQ(panel.portLabel(), "Cannot open COM0 No such file or directory");
    control->ShowPortStatus();
    EXPECT_TRUE(panel.statusText().startsWith("Com:0,"));
}

TEST_F(PortControlTest, OpenPortOnAnOpenPortDoesNothing) {
    control->SwitchPort(1);
    fake->clearRecord();
    control->OpenPort();
    EXPECT_TRUE(fake->log().isEmpty());
}

TEST_F(PortControlTest, RtsAndDtrPaintTheirLamps) {
    control->SwitchPort(1);
    fake->clearRecord();
    control->SetRtsLine(true);
    control->SetDtrLine(false);
    control->SetRtsLine(false);
    control->SetDtrLine(true);
    EXPECT_EQ(fake->log(), QStringList({"RTS:1", "DTR:0", "RTS:0", "DTR:1"}));
    EXPECT_FALSE(panel.lamps[Lamp::Cts]);
    EXPECT_TRUE(panel.lamps[Lamp::Dtr]);
}

TEST_F(PortControlTest, LinesOnAClosedPortChangeOnlyTheLamps) {
    panel.lamps[Lamp::Cts] = false;
    control->SetRtsLine(true);
    control->SetDtrLine(false);
    EXPECT_TRUE(fake->log().isEmpty());
    EXPECT_TRUE(panel.lamps[Lamp::Cts]);
    EXPECT_FALSE(panel.lamps[Lamp::Dtr]);
    control->SwitchPort(1);
    EXPECT_FALSE(fake->rts) << "RTS is off after the open";
    EXPECT_TRUE(panel.lamps[Lamp::Cts]) << "while the lamp still shows the request";
}

TEST_F(PortControlTest, CommWriteCharWritesOnlyToAnOpenPort) {
    EXPECT_FALSE(control->CommWriteChar(0x11));
    control->SwitchPort(1);
    EXPECT_TRUE(control->CommWriteChar(0x13));
    EXPECT_EQ(fake->written(), QByteArray("\x13"));
}

TEST_F(PortControlTest, PortListChangeWaitsForTheEndOfStartUp) {
    panel.addItem(PickList::CommPort, "1=");
    panel.addItem(PickList::CommPort, "3= ( USB Serial Port )");
    panel.select(PickList::CommPort, "3= ( USB Serial Port )");
    control->CommPortComboChange();
    EXPECT_TRUE(fake->log().isEmpty());
    EXPECT_EQ(panel.portLabel(), "---");
    EXPECT_EQ(panel.statusText(), "---");

    Transfer.StartupDone = true;
    control->CommPortComboChange();
    EXPECT_EQ(comm->PortNum(), 3);
    EXPECT_TRUE(control->PortIsOpen());
    EXPECT_EQ(panel.portLabel(), "3");
    EXPECT_TRUE(panel.statusText().startsWith("Com:3, Baud:0,"));
}

TEST_F(PortControlTest, PortListTextsAndTheirPorts) {
    Transfer.StartupDone = true;
    const QList<QPair<QString, int>> cases = {{"4", 4}, {"", 1}, {" 12= ", 12}, {"0", 1}};
    for (const auto& [text, port] : cases) {
        panel.setEditText(PickList::CommPort, text);
        control->CommPortComboChange();
        EXPECT_EQ(comm->PortNum(), port) << text.toStdString();
        EXPECT_TRUE(panel.statusText().startsWith(QStringLiteral("Com:%1,").arg(port)));
    }
}

TEST_F(PortControlTest, PortListTextThatIsNoNumberChangesNothing) {
    Transfer.StartupDone = true;
    control->SwitchPort(2);
    control->ShowPortStatus();
    const QString status = panel.statusText();
    fake->clearRecord();
    panel.setEditText(PickList::CommPort, "COM3");
    EXPECT_FALSE(control->SelectedPortNumber().has_value());
    control->CommPortComboChange();
    EXPECT_TRUE(fake->log().isEmpty());
    EXPECT_EQ(comm->PortNum(), 2);
    EXPECT_TRUE(control->PortIsOpen());
    EXPECT_EQ(panel.statusText(), status);
    EXPECT_EQ(panel.portLabel(), "Not a port number: COM3");
}

TEST_F(PortControlTest, VanishedDeviceIsShownInThePortLabel) {
    panel.memory.setLines({"%", "N10 G0 X1", "M30"});
    control->SwitchPort(4);
    fake->vanish("Input/output error");
    EXPECT_FALSE(control->PortIsOpen());
    EXPECT_EQ(panel.portLabel(), "COM4 lost: Input/output error");
    EXPECT_EQ(panel.memory.lines(), QStringList({"%", "N10 G0 X1", "M30"}));
    control->OpenPort();
    EXPECT_TRUE(control->PortIsOpen()) << "the port opens again when the device is back";
}

} // namespace
