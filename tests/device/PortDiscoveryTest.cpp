#include "device/naming/LinuxPortListProvider.h"
#include "device/naming/PortDiscovery.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct EntryCase {
    const char* name;
    PortRecord port;
    const char* entry;
};

void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

const EntryCase kEntryCases[] = {
    {"PathAndDescription", {33, "/dev/ttyUSB0", "FT232R USB UART"},
     "33= ( /dev/ttyUSB0 FT232R USB UART )"},
    {"PathOnly", {7, "/tmp/ttyV0", ""}, "7= ( /tmp/ttyV0 )"},
    // The friendly part ends before its first "(", as a device's own port part would.
    {"ParenthesisInTheDescription", {65, "/dev/ttyACM0", "Serial (CDC) Port"},
     "65= ( /dev/ttyACM0 Serial )"},
    {"ParenthesisInThePath", {7, "/tmp/x(1)", "Virtual"}, "7= ( /tmp/x)"},
};

class PortListEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(PortListEntryTest, ShowsNumberPathAndDescription) {
    EXPECT_EQ(PortListEntry(GetParam().port), QString::fromLatin1(GetParam().entry));
}

INSTANTIATE_TEST_SUITE_P(PortDiscovery, PortListEntryTest, ::testing::ValuesIn(kEntryCases),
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
    EXPECT_EQ(PortListEntries(provider.ports()),
              QStringList({"1= ( /dev/ttyS0 )", "7= ( /tmp/ttyV0 )", "33= ( /tmp/ttyV1 )",
                           "34= ( /dev/ttyUSB1 CP2102 USB to UART Bridge Controller )",
                           "65= ( /dev/ttyACM0 Arduino Uno )"}));
}

TEST(LinuxPortListProvider, ConfiguredDeviceKeepsItsDescriptionAndIsListedOnce) {
    const LinuxPortListProvider provider({{5, "/dev/ttyUSB0"}},
                                         {{"/dev/ttyUSB0", "FT232R USB UART"}});
    EXPECT_EQ(provider.ports(),
              (QList<PortRecord>{{5, "/dev/ttyUSB0", "FT232R USB UART"}}));
}

TEST(LinuxPortListProvider, ReadsPortsFromTheSettingsFileAtEveryCall) {
    QTemporaryDir dir;
    const QString path = dir.filePath("kavro.ini");
    const auto write = [&path](const QByteArray& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    write("[Kavro]\nCommPort=7\n[ports]\ncom200=/tmp/ttyV1\nCOM7=/tmp/ttyV0\n");
    const LinuxPortListProvider provider(path);
    QStringList entries = PortListEntries(provider.ports());
    EXPECT_LT(entries.indexOf("7= ( /tmp/ttyV0 )"), entries.indexOf("200= ( /tmp/ttyV1 )"));
    EXPECT_GE(entries.indexOf("7= ( /tmp/ttyV0 )"), 0);

    write("[Ports]\nCOM8=/tmp/ttyV2\n");
    entries = PortListEntries(provider.ports());
    EXPECT_GE(entries.indexOf("8= ( /tmp/ttyV2 )"), 0);
    EXPECT_LT(entries.indexOf("7= ( /tmp/ttyV0 )"), 0);
}

TEST(LinuxPortListProvider, NothingConfiguredOrDetected) {
    EXPECT_TRUE(LinuxPortListProvider({}, {}).ports().isEmpty());
}

} // namespace
