#include "device/PortDiscovery.h"

#include "support/FakePanel.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class FixedPortList : public PortListProvider {
public:
    FixedPortList(QStringList portMap, QStringList devices)
        : FPortMap(std::move(portMap)), FDevices(std::move(devices)) {}
    QStringList PortMap() const override { return FPortMap; }
    QStringList GetFriendlyPortNames() const override { return FDevices; }

private:
    QStringList FPortMap;
    QStringList FDevices;
};

struct FillCase {
    const char* name;
    QStringList portMap;
    QStringList devices;
    QStringList expected;
};

void PrintTo(const FillCase& c, std::ostream* out) { *out << c.name; }

const FillCase kFillCases[] = {
    {"FriendlyNameDecoratesItsPort",
     {"COM1", "COM3"},
     {"COM3: = USB Serial Port (COM3)"},
     {"1=", "3= ( USB Serial Port )"}},
    {"PortMapOrderIsKept", {"COM3", "COM1"}, {"COM1: = A (COM1)"}, {"3=", "1= ( A )"}},
    {"NoDevices", {"COM1", "COM3"}, {}, {"1=", "3="}},
    {"NoPorts", {}, {"COM1: = A (COM1)"}, {}},
    {"FriendlyNameWithoutParenthesis", {"COM3"}, {"COM3: = Link"}, {"3= ( Link)"}},
    {"ParenthesisBeforeThePortPart",
     {"COM4"},
     {"COM4: = Serial (Prolific) Port (COM4)"},
     {"4= ( Serial )"}},
    {"OutsideOneTo255AndNoCom",
     {"COM256", "CNCA0", "COM0"},
     {"COM256: = Big (COM256)", "CNCA0: = Virtual (CNCA0)", "COM0: = Zero (COM0)"},
     {"256=", "CNCA0=", "0="}},
    {"FirstDeviceWithTheNumberWins",
     {"COM5"},
     {"COM5: = First (COM5)", "COM5: = Second (COM5)"},
     {"5= ( First )"}},
    {"DeviceEntriesNotOfComPortsAreSkipped",
     {"COM2"},
     {"LPT2: = Printer (LPT2)", "com2: = Lower (com2)", "COM2 = NoColon (COM2)",
      "COM2: = Serial (COM2)"},
     {"2= ( Serial )"}},
    {"NumberPartIsEvaluatedAndRoundedHalfToEven",
     {"COM2", "COM3", "COM6"},
     {"COM2.5: = Half (COM2.5)", "COM 6 : = Blanks (COM6)", "COM3.5: = Up (COM3.5)"},
     {"2= ( Half )", "3=", "6= ( Blanks )"}},
    {"LinuxDeviceEntry",
     {"COM33"},
     {"COM33: = /dev/ttyUSB0 FT232R USB UART (COM33)"},
     {"33= ( /dev/ttyUSB0 FT232R USB UART )"}},
};

class FillPortComboTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillPortComboTest, BuildsTheEntries) {
    const FillCase& c = GetParam();
    FakePanel panel;
    FillPortCombo(panel, FixedPortList(c.portMap, c.devices));
    EXPECT_EQ(panel.items(PickList::CommPort), c.expected);
    EXPECT_EQ(panel.selectedIndex(PickList::CommPort), -1);
}

INSTANTIATE_TEST_SUITE_P(PortDiscovery, FillPortComboTest, ::testing::ValuesIn(kFillCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LinuxPortListProvider, MergesConfiguredAndDetectedPortsByNumber) {
    const QMap<int, QString> configured = {{7, "/tmp/ttyV0"}, {33, "/tmp/ttyV1"}};
    const QList<DetectedSerialDevice> detected = {
        {"/dev/ttyUSB1", "CP2102 USB to UART Bridge Controller"},
        {"/dev/ttyUSB0", "FT232R USB UART"}, // COM33, taken by [Ports]
        {"/dev/ttyS0", ""},
        {"/dev/ttyACM0", "Arduino Uno"},
        {"/dev/rfcomm0", "Bluetooth"}, // no number by the rule
    };
    const LinuxPortListProvider provider(configured, detected);
    EXPECT_EQ(provider.PortMap(), QStringList({"COM1", "COM7", "COM33", "COM34", "COM65"}));
    EXPECT_EQ(provider.GetFriendlyPortNames(),
              QStringList({"COM1: = /dev/ttyS0 (COM1)", "COM7: = /tmp/ttyV0 (COM7)",
                           "COM33: = /tmp/ttyV1 (COM33)",
                           "COM34: = /dev/ttyUSB1 CP2102 USB to UART Bridge Controller (COM34)",
                           "COM65: = /dev/ttyACM0 Arduino Uno (COM65)"}));

    FakePanel panel;
    FillPortCombo(panel, provider);
    EXPECT_EQ(panel.items(PickList::CommPort),
              QStringList({"1= ( /dev/ttyS0 )", "7= ( /tmp/ttyV0 )", "33= ( /tmp/ttyV1 )",
                           "34= ( /dev/ttyUSB1 CP2102 USB to UART Bridge Controller )",
                           "65= ( /dev/ttyACM0 Arduino Uno )"}));
}

TEST(LinuxPortListProvider, ConfiguredDeviceKeepsItsDescriptionAndIsListedOnce) {
    const LinuxPortListProvider provider({{5, "/dev/ttyUSB0"}},
                                         {{"/dev/ttyUSB0", "FT232R USB UART"}});
    EXPECT_EQ(provider.PortMap(), QStringList({"COM5"}));
    EXPECT_EQ(provider.GetFriendlyPortNames(),
              QStringList({"COM5: = /dev/ttyUSB0 FT232R USB UART (COM5)"}));
}

TEST(LinuxPortListProvider, ReadsPortsFromTheSettingsFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("kavro.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Kavro]\nCommPort=7\n[ports]\ncom200=/tmp/ttyV1\nCOM7=/tmp/ttyV0\n");
    file.close();

    const LinuxPortListProvider provider(path);
    const QStringList portMap = provider.PortMap();
    const QStringList devices = provider.GetFriendlyPortNames();
    EXPECT_LT(portMap.indexOf("COM7"), portMap.indexOf("COM200"));
    EXPECT_TRUE(devices.contains("COM7: = /tmp/ttyV0 (COM7)"));
    EXPECT_TRUE(devices.contains("COM200: = /tmp/ttyV1 (COM200)"));
}

TEST(LinuxPortListProvider, NothingConfiguredOrDetected) {
    const LinuxPortListProvider provider({}, {});
    EXPECT_TRUE(provider.PortMap().isEmpty());
    EXPECT_TRUE(provider.GetFriendlyPortNames().isEmpty());
}

} // namespace
