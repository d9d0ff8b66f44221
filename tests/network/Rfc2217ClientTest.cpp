// rfc2217: as the client of an access server: Kavro's own rfc2217-listen: plays the device server
// here (ser2net does in RealSoftwareTest), so both ends of every request can be looked at.

#include "WarningCatcher.h"

#include "device/network/Rfc2217ClientDevice.h"
#include "device/network/Rfc2217ListenDevice.h"
#include "device/port/SystemSerialDevice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr int kWaitMs = 10000;

QByteArray Reads(SerialDevice& device, qsizetype count) {
    QByteArray got;
    QDeadlineTimer deadline(kWaitMs);
    std::vector<char> buffer(65536);
    while (got.size() < count && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        got.append(buffer.data(), device.read(buffer.data(), qint64(buffer.size())));
    }
    return got;
}

class Rfc2217Client : public ::testing::Test {
protected:
    void SetUp() override {
        server.setSettleMs(100);
        ASSERT_TRUE(server.open(QStringLiteral("rfc2217-listen:127.0.0.1:0")));
        client.setRetryDelays(20, 100);
        client.setBaudRate(4800);
        client.setDataBits(7);
        client.setParity(SerialParity::Even);
        client.setStopBits(2);
        ASSERT_TRUE(client.open(address()));
        client.setRts(true); // before the connection: they go with the opening requests
        client.setDtr(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return client.hasPeer() && server.hasPeer(); }, kWaitMs))
            << client.endpointState().toStdString() << " / "
            << server.endpointState().toStdString();
    }

    QString address() const {
        return QStringLiteral("rfc2217:127.0.0.1:%1").arg(server.listeningPort());
    }

    Rfc2217ListenDevice server;
    Rfc2217ClientDevice client;
};

// The control's line goes to the access server at once and again at each change; what the server
// confirmed is shown.
TEST_F(Rfc2217Client, SetsTheServersLineAndShowsWhatItConfirmed) {
    EXPECT_EQ(server.peerRequest(), "host asked 4800 7E2, no flow control");
    EXPECT_EQ(client.endpointState(), address() + ", connected, 4800 7E2");
    ASSERT_TRUE(client.comPort().confirmedFlowControl().has_value());
    EXPECT_EQ(*client.comPort().confirmedFlowControl(), 1);

    client.setBaudRate(19200);
    client.setParity(SerialParity::None);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return server.peerRequest() == "host asked 19200 7N2, no flow control"; }, kWaitMs))
        << server.peerRequest().toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return client.endpointState() == address() + ", connected, 19200 7N2"; }, kWaitMs))
        << client.endpointState().toStdString();
}

// RTS and DTR go to the server's line; the server's CTS and DSR come back as NOTIFY-MODEMSTATE.
TEST_F(Rfc2217Client, DrivesRtsAndDtrAndReadsCtsAndDsr) {
    // The server's control sees the client's RTS as CTS, its DTR as DSR (a null-modem cable).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return server.modemInputs() == ModemInputs{true, false, false, false};
        },
        kWaitMs));
    client.setDtr(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.modemInputs()->dsr; }, kWaitMs));
    client.setRts(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !server.modemInputs()->cts; }, kWaitMs));

    server.setRts(true);
    server.setDtr(false);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return client.modemInputs() == ModemInputs{true, false, false, false};
        },
        kWaitMs));
    server.setRts(false);
    server.setDtr(true);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return client.modemInputs() == ModemInputs{false, true, false, false};
        },
        kWaitMs));
}

// Every byte value crosses both ways as it was, 0xFF included.
TEST_F(Rfc2217Client, CarriesEveryByteBothWays) {
    QByteArray all;
    for (int i = 0; i < 256 * 64; ++i)
        all.append(char(i % 256));
    EXPECT_EQ(client.write(all), all.size());
    EXPECT_TRUE(Reads(server, all.size()) == all);
    EXPECT_EQ(server.write(all), all.size());
    EXPECT_TRUE(Reads(client, all.size()) == all);
    EXPECT_EQ(client.bytesLost(), 0);
    EXPECT_EQ(server.bytesLost(), 0);
}

// When the server goes the port stays open and connects again, setting the line anew.
TEST_F(Rfc2217Client, ReconnectsAndSetsTheLineAgain) {
    WarningCatcher warnings;
    const QString before = address();
    const quint16 port = server.listeningPort();
    server.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !client.hasPeer(); }, kWaitMs));
    EXPECT_TRUE(client.isOpen());
    EXPECT_EQ(client.modemInputs(), (ModemInputs{false, false, false, false}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.nextRetryMs() > 0; }, kWaitMs));
    ASSERT_TRUE(server.open(QStringLiteral("rfc2217-listen:127.0.0.1:%1").arg(port)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.hasPeer() && server.hasPeer(); }, kWaitMs));
    EXPECT_EQ(server.peerRequest(), "host asked 4800 7E2, no flow control");
    EXPECT_EQ(client.connections(), 2);
    EXPECT_EQ(client.endpointState(), before + ", connected, 4800 7E2");
}

// The system's device opens rfc2217: with the client.
TEST(Rfc2217ClientAddress, SystemDevicePicksTheClient) {
    SystemSerialDevice device;
    ASSERT_TRUE(device.open(QStringLiteral("rfc2217:127.0.0.1:9")));
    EXPECT_NE(qobject_cast<Rfc2217ClientDevice*>(device.current()), nullptr);
    EXPECT_EQ(device.endpointAddress(), "rfc2217:127.0.0.1:9");
    EXPECT_FALSE(device.hasPeer());
    device.close();
}

} // namespace
