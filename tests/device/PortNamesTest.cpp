#include "device/naming/PortNames.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(PortNames, FixedRuleBothWays) {
    struct Case {
        int number;
        QString device; // empty: the rule does not cover the number
    };
    const Case cases[] = {
        {1, "/dev/ttyS0"},
        {2, "/dev/ttyS1"},
        {32, "/dev/ttyS31"},
        {33, "/dev/ttyUSB0"},
        {34, "/dev/ttyUSB1"},
        {64, "/dev/ttyUSB31"},
        {65, "/dev/ttyACM0"},
        {96, "/dev/ttyACM31"},
        {97, ""},
        {0, ""},
        {-1, ""},
        {255, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DevicePathForPort(c.number, {}), c.device) << c.number;
        if (!c.device.isEmpty()) {
            EXPECT_EQ(PortNumberForDevice(c.device), c.number) << c.number;
            EXPECT_EQ(PortNumberForDevice(c.device.mid(5)), c.number) << c.number; // no /dev/
        }
    }
}

TEST(PortNames, DevicesWithoutANumber) {
    for (const char* name : {"", "ttyS32", "ttyUSB32", "ttyACM99", "ttyS", "ttyS01", "ttyS-1",
                             "ttys0", "/dev/tty0", "/dev/pts/3", "/tmp/ttyS0", "/dev/ttyS0x",
                             "dev/ttyS0", "COM1", "/dev/serial/by-id/ttyUSB0", "ttyAMA0"}) {
        EXPECT_EQ(PortNumberForDevice(QString::fromLatin1(name)), 0) << name;
    }
}

TEST(PortNames, ConfiguredPortsComeFirst) {
    QTemporaryDir dir;
    const QString path = dir.filePath("kavro.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Kavro]\nCOM9=/wrong/section\n"
               "[ports]\n"
               "COM7=/tmp/ttyV0\n"
               "com1 = /dev/ttyUSB5\n"
               "Com200=/tmp/far\n"
               "COM7=/tmp/second\n" // only the first line of a key counts
               "COM=/tmp/none\nCOMX=/tmp/none\nCOM0=/tmp/none\nCOM256=/tmp/none\n"
               "COM3=\nPort4=/tmp/none\nX COM5=/tmp/none\n");
    file.close();

    const QMap<int, QString> ports = ConfiguredPorts(path);
    const QMap<int, QString> expected{{1, "/dev/ttyUSB5"}, {7, "/tmp/ttyV0"}, {200, "/tmp/far"}};
    EXPECT_EQ(ports, expected);
    EXPECT_EQ(DevicePathForPort(7, ports), "/tmp/ttyV0");
    EXPECT_EQ(DevicePathForPort(1, ports), "/dev/ttyUSB5");
    EXPECT_EQ(DevicePathForPort(200, ports), "/tmp/far");
    EXPECT_EQ(DevicePathForPort(3, ports), "/dev/ttyS2"); // empty value: the rule applies
    EXPECT_TRUE(ConfiguredPorts(dir.filePath("missing.ini")).isEmpty());
}

} // namespace
