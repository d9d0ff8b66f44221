#include "device/network/NetworkAddress.h"
#include "device/naming/PortName.h"

#include <gtest/gtest.h>

namespace {

using Kind = NetworkAddress::Kind;

struct AddressCase {
    const char* text;
    std::optional<NetworkAddress> address;
};

void PrintTo(const AddressCase& c, std::ostream* out) {
    *out << '"' << c.text << '"';
}

class ParseNetworkAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ParseNetworkAddressTest, KindHostAndPort) {
    EXPECT_EQ(ParseNetworkAddress(QString::fromLatin1(GetParam().text)), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseNetworkAddressTest,
    ::testing::Values(
        // A listening endpoint binds to the loopback address unless one is given.
        AddressCase{"tcp-listen:4001", NetworkAddress{Kind::TcpListen, "127.0.0.1", 4001}},
        AddressCase{" TCP-LISTEN:0.0.0.0:4001 ", NetworkAddress{Kind::TcpListen, "0.0.0.0", 4001}},
        AddressCase{"tcp-listen:[::1]:4001", NetworkAddress{Kind::TcpListen, "::1", 4001}},
        AddressCase{"tcp-listen:0", NetworkAddress{Kind::TcpListen, "127.0.0.1", 0}},
        AddressCase{"rfc2217-listen:2217", NetworkAddress{Kind::Rfc2217Listen, "127.0.0.1", 2217}},
        AddressCase{"rfc2217-listen:10.0.0.5:2217",
                    NetworkAddress{Kind::Rfc2217Listen, "10.0.0.5", 2217}},
        AddressCase{"tcp:dnc-server.shop:4001",
                    NetworkAddress{Kind::TcpClient, "dnc-server.shop", 4001}},
        AddressCase{"tcp:192.168.1.20:65535",
                    NetworkAddress{Kind::TcpClient, "192.168.1.20", 65535}},
        // Kavro as the RFC 2217 client of a device server: a host to connect to, as tcp:.
        AddressCase{"rfc2217:ser2net.shop:3001",
                    NetworkAddress{Kind::Rfc2217Client, "ser2net.shop", 3001}},
        AddressCase{"RFC2217:[fd00::7]:2217", NetworkAddress{Kind::Rfc2217Client, "fd00::7", 2217}},
        // Malformed: no port, a port out of range, a client without its host or with port 0,
        // a name to listen on, an unbracketed IPv6 address, a host with blanks.
        AddressCase{"tcp-listen:", std::nullopt}, AddressCase{"tcp-listen:65536", std::nullopt},
        AddressCase{"tcp-listen:40x1", std::nullopt}, AddressCase{"tcp:4001", std::nullopt},
        AddressCase{"tcp:host:0", std::nullopt}, AddressCase{"rfc2217:2217", std::nullopt},
        AddressCase{"rfc2217:host:0", std::nullopt},
        AddressCase{"tcp-listen:localhost:4001", std::nullopt},
        AddressCase{"tcp:::1:4001", std::nullopt}, AddressCase{"tcp:a b:4001", std::nullopt},
        AddressCase{"udp:host:4001", std::nullopt}, AddressCase{"/dev/ttyS0", std::nullopt}));

TEST(NetworkAddressText, WritesTheDefaultHostAndBracketsIpv6) {
    EXPECT_EQ(ParseNetworkAddress("tcp-listen:4001")->text(), "tcp-listen:127.0.0.1:4001");
    EXPECT_EQ(ParseNetworkAddress("rfc2217-listen:[::1]:7")->text(), "rfc2217-listen:[::1]:7");
    EXPECT_EQ(ParseNetworkAddress("TCP:host:4001")->text(), "tcp:host:4001");
    EXPECT_EQ(ParseNetworkAddress("Rfc2217:host:4001")->text(), "rfc2217:host:4001");
}

// A port can be named by its address wherever a path is accepted; the [Ports] entry that names
// the same endpoint, written alike or not, gives its number.
TEST(NetworkPortName, AddressKeepsTheNumberOfItsPortsEntry) {
    const QMap<int, QString> configured{{40, "tcp-listen:4001"}, {41, "tcp:10.0.0.9:4001"}};
    EXPECT_EQ(ParsePortName("tcp-listen:127.0.0.1:4001", configured),
              (PortChoice{40, "tcp-listen:127.0.0.1:4001"}));
    EXPECT_EQ(ParsePortName("tcp:10.0.0.9:4001", configured),
              (PortChoice{41, "tcp:10.0.0.9:4001"}));
    EXPECT_EQ(ParsePortName("rfc2217-listen:4001", configured),
              (PortChoice{0, "rfc2217-listen:4001"}));
    EXPECT_EQ(ParsePortName("tcp-listen:99999", configured), std::nullopt);
    EXPECT_EQ(PortChoiceName({0, "tcp:10.0.0.9:4001"}), "tcp:10.0.0.9:4001");
}

} // namespace
