// The shop file check on its own (ShopConfig::load), without ports: each bad file is refused
// with the file, the section and the key named and what is allowed; ports that clash however
// they are spelt are refused naming both machines; what may share a shop is accepted.

#include "cli/ShopConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class ShopConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("in")));
        ASSERT_TRUE(write(settings(), "[Ports]\nCOM7=/dev/null\nCOM8=tcp-listen:0.0.0.0:4100\n"));
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), file("null-link")));
    }

    QString file(const char* name) const { return dir.filePath(QLatin1String(name)); }
    QString settings() const { return file("kavro.ini"); }
    QString shop() const { return file("shop.ini"); }
    static bool write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }
    // A machine that reads into the folder "in" on the port, with more lines after.
    QByteArray machine(const QByteArray& name, const QByteArray& port,
                       const QByteArray& more = QByteArray()) const {
        return "[" + name + "]\nPort=" + port +
               "\nAction=read\nFolder=" + QFile::encodeName(file("in")) + "\n" + more + "\n";
    }
    std::optional<ShopConfig> load(const QByteArray& text, QString* error) const {
        EXPECT_TRUE(write(shop(), text));
        return ShopConfig::load(shop(), settings(), error);
    }

    QTemporaryDir dir;
};

struct BadCase {
    const char* name;
    QByteArray text;
    QByteArray message; // the error after the file's name
};

TEST_F(ShopConfigTest, BadFilesAreRefusedNamingSectionKeyAndWhatIsAllowed) {
    const QByteArray a = machine("a", "/dev/zero");
    const QList<BadCase> cases = {
        {"one listener spelt with and without its address",
         machine("a", "tcp-listen:4180") + machine("b", "tcp-listen:127.0.0.1:4180"),
         " [b] Port: 'tcp-listen:127.0.0.1:4180' is the port of [a] as well (TCP port 4180 "
         "(127.0.0.1)); each machine needs a port of its own"},
        {"rfc2217 and raw TCP on one port",
         machine("a", "rfc2217-listen:4180") + machine("b", "tcp-listen:4180"),
         " [b] Port: 'tcp-listen:4180' is the port of [a] as well"},
        {"every address and the default one",
         machine("a", "tcp-listen:4180") + machine("b", "tcp-listen:0.0.0.0:4180"),
         " [b] Port: 'tcp-listen:0.0.0.0:4180' is the port of [a] as well (TCP port 4180 (every "
         "IPv4 address))"},
        {"a COM number's listener on every address",
         machine("a", "COM8") + machine("b", "tcp-listen:10.0.0.5:4100"),
         " [b] Port: 'tcp-listen:10.0.0.5:4100' is the port of [a] as well"},
        {"two connections to one host",
         machine("a", "tcp:DNC:4001") + machine("b", "tcp:dnc.:4001"),
         " [b] Port: 'tcp:dnc.:4001' is the port of [a] as well (the host dnc:4001)"},
        {"a COM number and its device", machine("a", "COM7") + machine("b", "/dev/null"),
         " [b] Port: '/dev/null' is the port of [a] as well (COM7)"},
        {"a link and its device",
         machine("a", "/dev/null") + machine("b", QFile::encodeName(file("null-link"))),
         " [b] Port: '" + QFile::encodeName(file("null-link")) +
             "' is the port of [a] as well (COM7)"},
        {"a key twice", a + machine("b", "/dev/full", "action=read\n"),
         " [b] Action: comes twice in the section; each key once"},
        {"a negative program memory", machine("a", "/dev/zero", "MaxProgramMB=-5\n"),
         " [a] MaxProgramMB: '-5' is not allowed; allowed: a whole number from 1 to 1048576"},
        {"a program memory beyond int", machine("a", "/dev/zero", "MaxProgramMB=99999999999999\n"),
         " [a] MaxProgramMB: '99999999999999' is not allowed; allowed: a whole number from 1 to "
         "1048576"},
        {"no program memory", machine("a", "/dev/zero", "MaxProgramMB=0\n"),
         " [a] MaxProgramMB: '0' is not allowed"},
        {"an overrun limit that is no number", machine("a", "/dev/zero", "OverrunLimit=abc\n"),
         " [a] OverrunLimit: 'abc' is not allowed; allowed: a whole number from 0 to 1000000"},
        {"a negative overrun limit", machine("a", "/dev/zero", "OverrunLimit=-1\n"),
         " [a] OverrunLimit: '-1' is not allowed"},
        {"a tape code that is no number", machine("a", "/dev/zero", "FormatType=ISO\n"),
         " [a] FormatType: 'ISO' is not allowed; allowed: 0 (ASCII), 1 (ISO), 2 (EIA)"},
        {"a tape code beyond the list", machine("a", "/dev/zero", "FormatType=3\n"),
         " [a] FormatType: '3' is not allowed"},
        {"a flag that is no number", machine("a", "/dev/zero", "CTSAlways=yes\n"),
         " [a] CTSAlways: 'yes' is not allowed; allowed: 0 (off), 1 (on)"},
        {"a flag of 2", machine("a", "/dev/zero", "PunchIgnoresHost=2\n"),
         " [a] PunchIgnoresHost: '2' is not allowed"},
        {"an empty list value", machine("a", "/dev/zero", "Parity=\n"),
         " [a] Parity: '' is not allowed; allowed: Even, Odd, None"},
        {"an empty name", "[]\nPort=/dev/zero\n", " [] name: a machine needs a name"},
        {"a control character in a name", machine("a\tb", "/dev/zero"),
         " [a\tb] name: a machine's name is part of its file names: no control characters"},
        {"a name too long for a file name", machine(QByteArray(201, 'm'), "/dev/zero"),
         " [" + QByteArray(201, 'm') +
             "] name: a machine's name is part of its file names: at "
             "most 200 bytes"},
        {"a folder whose name holds NUL (the system would read it as '/')",
         QByteArray("[a]\nPort=/dev/zero\nAction=read\nFolder=/\0tmp\n", 44),
         QByteArray(" [a] Folder: /\0tmp is no folder", 31)},
        {"a FailOn that names neither", machine("a", "/dev/zero", "FailOn=noise\n"),
         " [a] FailOn: 'noise' is not allowed; allowed: overrun, parity or both"},
        {"keys before the first section", "BaudRate=9600\n" + a,
         ": BaudRate: a key before the first machine's section belongs to no machine"},
        {"one name in two letter cases", a + machine("A", "/dev/full"),
         " [A]: the section comes twice"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(load(c.text, &error));
        EXPECT_EQ(error.left(shop().size()), shop());
        EXPECT_TRUE(error.mid(shop().size()).startsWith(QString::fromUtf8(c.message)))
            << error.toStdString();
    }
}

// Ports that may share a shop: the system's pick twice, two addresses, IPv4 and IPv6 on every
// address, one host on two ports, a listener and a connection to it, two devices.
TEST_F(ShopConfigTest, PortsThatDoNotClashShareAShop) {
    QString error;
    const std::optional<ShopConfig> config =
        load(machine("m1", "tcp-listen:0") + machine("m2", "rfc2217-listen:0") +
                 machine("m3", "tcp-listen:127.0.0.1:4180") +
                 machine("m4", "tcp-listen:127.0.0.2:4180") +
                 machine("m5", "tcp-listen:[::]:4181") + machine("m6", "tcp-listen:0.0.0.0:4181") +
                 machine("m7", "tcp:dnc:4001") + machine("m8", "tcp:dnc:4002") +
                 machine("m9", "tcp:127.0.0.1:4180") + machine("m10", "COM7") +
                 machine("m11", "/dev/zero",
                         "MaxProgramMB=1048576\nOverrunLimit=0\nFormatType=2\nCTSAlways=1\n"),
             &error);
    ASSERT_TRUE(config) << error.toStdString();
    ASSERT_EQ(config->machines.size(), 11);
    EXPECT_EQ(config->machines.at(9).devicePath, QStringLiteral("/dev/null"));
    const ControlSettings& s = config->machines.at(10).settings;
    EXPECT_EQ(s.maxProgramBytes, 1048576 * ControlSettings::kMegabyte);
    EXPECT_EQ(s.overrunLimit, 0);
    EXPECT_EQ(s.formatType, 2);
    EXPECT_TRUE(s.ctsAlways);
}

} // namespace
