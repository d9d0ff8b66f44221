// What tells two ports apart: pairs of port names that clash or not (device files by their
// device or inode, listening network ports by TCP port and address, connections by host and
// port, COM numbers), and PortClaims finding the same clashes in any order.

#include "device/naming/PortIdentity.h"
#include "device/naming/PortClaims.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

struct PairCase {
    const char* name;
    const char* first; // a device path or network address; "@x" is the file x of the folder
    const char* second;
    bool clash;
    const char* shared = ""; // a part of what they share
};

void PrintTo(const PairCase& c, std::ostream* out) {
    *out << c.name;
}

const PairCase kPairs[] = {
    {"OneDeviceTwice", "/dev/null", "/dev/null", true, "device 1:3"},
    {"LinkAndItsDevice", "@null-link", "/dev/null", true, "device 1:3"},
    {"TwoDevices", "/dev/null", "/dev/zero", false},
    {"FileAndItsHardLink", "@p1", "@p1-hard", true, "inode"},
    {"TwoFiles", "@p1", "@p2", false},
    {"MissingPathTwice", "@none/../none", "@none", true, "path "},
    {"ListenerWithAndWithoutItsAddress", "tcp-listen:4180", "tcp-listen:127.0.0.1:4180", true,
     "TCP port 4180 (127.0.0.1)"},
    {"Rfc2217AndTcpListenerOnOnePort", "rfc2217-listen:4180", "TCP-LISTEN:4180", true},
    {"EveryIPv4AddressAndTheDefault", "tcp-listen:0.0.0.0:4180", "tcp-listen:4180", true,
     "every IPv4 address"},
    {"EveryIPv4AddressAndAnother", "tcp-listen:10.1.2.3:4180", "rfc2217-listen:0.0.0.0:4180", true},
    {"EveryIPv6AddressAndLoopback", "tcp-listen:[::]:4180", "tcp-listen:[::1]:4180", true,
     "every IPv6 address"},
    {"IPv6WrittenTwoWays", "tcp-listen:[0:0:0:0:0:0:0:1]:4180", "tcp-listen:[::1]:4180", true},
    {"EveryIPv4AddressAndIPv6", "tcp-listen:0.0.0.0:4180", "tcp-listen:[::]:4180", false},
    {"TwoLoopbackAddresses", "tcp-listen:127.0.0.1:4180", "tcp-listen:127.0.0.2:4180", false},
    {"TwoTcpPorts", "tcp-listen:4180", "tcp-listen:4181", false},
    {"SystemPickedPortsTwice", "tcp-listen:0", "rfc2217-listen:0.0.0.0:0", false},
    {"ConnectionsToOneHost", "tcp:DNC.shop.:4001", "tcp:dnc.shop:4001", true,
     "the host dnc.shop:4001"},
    {"ConnectionsToTwoPorts", "tcp:dnc:4001", "tcp:dnc:4002", false},
    {"NameAndAddressAreTwoHosts", "tcp:localhost:4001", "tcp:127.0.0.1:4001", false},
    {"ListenerAndConnection", "tcp-listen:4001", "tcp:127.0.0.1:4001", false},
    {"NetworkPortAndFile", "tcp-listen:4001", "/dev/null", false},
};

class PortIdentityPair : public ::testing::TestWithParam<PairCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), file("null-link")));
        for (const char* name : {"p1", "p2"}) {
            QFile f(file(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        ASSERT_EQ(::link(QFile::encodeName(file("p1")).constData(),
                         QFile::encodeName(file("p1-hard")).constData()),
                  0);
    }
    QString file(const char* name) const { return dir.filePath(QLatin1String(name)); }
    QString port(const char* text) const {
        return text[0] == '@' ? file(text + 1) : QString::fromLatin1(text);
    }

    QTemporaryDir dir;
};

TEST_P(PortIdentityPair, ClashOrNot) {
    const PairCase& c = GetParam();
    const PortIdentity first = PortIdentity::of(port(c.first), 0);
    const PortIdentity second = PortIdentity::of(port(c.second), 0);
    QString shared;
    EXPECT_EQ(first.clashesWith(second, &shared), c.clash);
    EXPECT_EQ(second.clashesWith(first), c.clash);
    EXPECT_TRUE(shared.contains(QLatin1String(c.shared))) << shared.toStdString();

    // PortClaims finds it in either order, naming the owner that came first.
    for (const bool swapped : {false, true}) {
        PortClaims claims;
        EXPECT_FALSE(claims.claim(swapped ? second : first, QStringLiteral("a")));
        const std::optional<PortClaims::Clash> clash =
            claims.claim(swapped ? first : second, QStringLiteral("b"));
        ASSERT_EQ(clash.has_value(), c.clash);
        if (clash) {
            EXPECT_EQ(clash->owner, QStringLiteral("a"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ports, PortIdentityPair, ::testing::ValuesIn(kPairs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PortIdentity, OneComNumberIsOnePortWhateverItsDevice) {
    QString shared;
    EXPECT_TRUE(PortIdentity::of(QStringLiteral("/dev/null"), 7)
                    .clashesWith(PortIdentity::of(QStringLiteral("tcp-listen:4001"), 7), &shared));
    EXPECT_EQ(shared, QStringLiteral("COM7"));
    EXPECT_FALSE(PortIdentity::of(QString(), 0).clashesWith(PortIdentity::of(QString(), 0)));
    EXPECT_TRUE(PortIdentity::of(QString(), 200).clashesWith(PortIdentity::of(QString(), 200)));
}

// With the listener on every address claimed last, the clash is found with any of those before
// it; with it first, nothing of its family and TCP port comes after it.
TEST(PortClaims, EveryAddressClashesWithEachListenerOfItsPort) {
    PortClaims claims;
    for (const char* text : {"tcp-listen:127.0.0.1:4001", "tcp-listen:127.0.0.2:4001",
                             "tcp-listen:[::]:4001", "tcp-listen:127.0.0.1:4002"})
        EXPECT_FALSE(claims.claim(PortIdentity::of(QLatin1String(text), 0), QLatin1String(text)))
            << text;
    const auto clash = claims.claim(PortIdentity::of("tcp-listen:0.0.0.0:4001", 0), "every");
    ASSERT_TRUE(clash);
    EXPECT_TRUE(clash->owner.endsWith(":4001") && clash->owner.contains("127.0.0."))
        << clash->owner.toStdString();
    EXPECT_TRUE(claims.claim(PortIdentity::of("tcp-listen:[::1]:4001", 0), "six"));
    EXPECT_FALSE(claims.claim(PortIdentity::of("tcp-listen:[::1]:4002", 0), "six"));
}

} // namespace
