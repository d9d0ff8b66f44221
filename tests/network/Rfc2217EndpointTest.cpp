// The RFC 2217 endpoint as the host sees it: a control on rfc2217-listen:, the DNC host tool's
// port as its client, or a raw TCP host to look at the bytes on the wire.

#include "DncPort.h"
#include "WarningCatcher.h"

#include "device/network/Rfc2217ListenDevice.h"
#include "engine/ControlEngine.h"

#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr int kWaitMs = 5000;
constexpr unsigned char IAC = 255, SB = 250, SE = 240, COMPORT = 44;

QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int v : values)
        bytes.append(char(quint8(v)));
    return bytes;
}

// Lets the host's port take what came (its Telnet answers included) without blocking the event
// loop, until done() holds.
template <class Done> bool PumpHost(DncPort& host, Done done, QByteArray* data = nullptr) {
    return QTest::qWaitFor(
        [&] {
            unsigned char buffer[4096];
            const ssize_t n = host.readSome(buffer, sizeof buffer, 0);
            if (n > 0 && data)
                data->append(reinterpret_cast<const char*>(buffer), n);
            return done();
        },
        kWaitMs);
}

class Rfc2217Endpoint : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = std::make_unique<Rfc2217ListenDevice>();
        device = made.get();
        engine = std::make_unique<ControlEngine>(
            std::move(made), [](int) { return QStringLiteral("rfc2217-listen:127.0.0.1:0"); });
        ControlSettings s;
        s.baudRate = 4800;
        s.dataBits = 7;
        s.stopBits = 2;
        s.parity = Parity::Even;
        s.handshake = Handshake::XonXoff;
        engine->setSettings(s);
        engine->switchPort(40);
        engine->applyPortSettings();
        ASSERT_TRUE(engine->comm().Active()) << engine->portLabel().toStdString();
    }

    void connectHost(bool rfc2217 = true) {
        std::string error;
        ASSERT_TRUE(host.openTcp("127.0.0.1", device->listeningPort(), error)) << error;
        if (rfc2217) {
            ASSERT_TRUE(host.useRfc2217(9600, error)) << error;
        }
        ASSERT_TRUE(QTest::qWaitFor([this] { return device->hasHost(); }, kWaitMs));
        // The host's answers to the negotiation keep it opening; once quiet it is ready. A raw
        // host's bytes are left for the test to read.
        if (rfc2217) {
            ASSERT_TRUE(PumpHost(host, [this] { return device->hasPeer(); }));
        } else {
            ASSERT_TRUE(QTest::qWaitFor([this] { return device->hasPeer(); }, kWaitMs));
        }
    }

    std::optional<ModemInputs> inputs() const { return engine->comm().ModemInputsNow(); }

    Rfc2217ListenDevice* device = nullptr;
    std::unique_ptr<ControlEngine> engine;
    DncPort host;
};

// The host's line settings are answered and shown, and change nothing of the control's own.
TEST_F(Rfc2217Endpoint, HostsSettingsAreConfirmedAndShownNotApplied) {
    connectHost();
    ASSERT_TRUE(PumpHost(host, [&] { return host.confirmedBaud() != 0; }));
    EXPECT_EQ(host.confirmedBaud(), 9600);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return engine->portLabel().endsWith(", host asked 9600 8N1; panel is 4800 7E2"); },
        kWaitMs))
        << engine->portLabel().toStdString();
    EXPECT_EQ(engine->settings().baudRate, 4800);
    EXPECT_EQ(engine->comm().Baudrate(), 4800);
    EXPECT_EQ(engine->comm().Databits(), 7);

    // A new host starts from nothing asked.
    host.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !device->hasHost(); }, kWaitMs));
    EXPECT_FALSE(device->hostBaudRate().has_value());
    EXPECT_FALSE(engine->portLabel().contains("host asked")) << engine->portLabel().toStdString();
}

// As on a null-modem cable: the host's RTS is the control's CTS input, its DTR the DSR input.
TEST_F(Rfc2217Endpoint, HostsRtsAndDtrAreTheControlsCtsAndDsr) {
    connectHost();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return inputs() && inputs()->cts && inputs()->dsr; }, kWaitMs))
        << "raised by the host on connecting";
    ASSERT_TRUE(host.setRts(false));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !inputs()->cts; }, kWaitMs));
    EXPECT_TRUE(inputs()->dsr);
    ASSERT_TRUE(host.setDtr(false));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !inputs()->dsr; }, kWaitMs));
    ASSERT_TRUE(host.setRts(true));
    EXPECT_TRUE(QTest::qWaitFor([&] { return inputs()->cts; }, kWaitMs));
    EXPECT_FALSE(inputs()->dsr);

    host.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !inputs()->cts && !inputs()->dsr; }, kWaitMs));
}

// The control's RTS reaches the host as CTS in NOTIFY-MODEMSTATE.
TEST_F(Rfc2217Endpoint, ControlsRtsGoesToTheHostAsCts) {
    connectHost();
    engine->setRts(true);
    EXPECT_TRUE(PumpHost(host, [&] { return host.cts(); }));
    engine->setRts(false);
    EXPECT_TRUE(PumpHost(host, [&] { return !host.cts(); }));
    engine->setRts(true);
    EXPECT_TRUE(PumpHost(host, [&] { return host.cts(); }));
}

// The data byte 0xFF (an ISO-coded DEL) travels doubled both ways and arrives single.
TEST_F(Rfc2217Endpoint, IacIsDoubledBothWays) {
    connectHost(false); // raw: the test reads the wire itself
    QByteArray wire;
    (void)PumpHost(
        host, [&] { return wire.size() >= 12; }, &wire); // the server's opening negotiation
    wire.clear();

    const QByteArray fromHost = Bytes({'%', 0xFF, 0xFF, 0x8D, 0xFF, 0xFF});
    ASSERT_EQ(host.writeSome(reinterpret_cast<const unsigned char*>(fromHost.constData()),
                             size_t(fromHost.size()), 1000),
              fromHost.size());
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            char buffer[64];
            got.append(buffer, qMax<qint64>(0, engine->comm().ReadBuf(buffer, sizeof buffer)));
            return got.size() >= 4;
        },
        kWaitMs);
    EXPECT_EQ(got.toHex(' '), Bytes({'%', 0xFF, 0x8D, 0xFF}).toHex(' '));

    const QByteArray toHost = Bytes({0xFF, 0x0A, 0xFF});
    EXPECT_EQ(engine->comm().WriteBuf(toHost.constData(), toHost.size()), 3);
    (void)PumpHost(
        host, [&] { return wire.size() >= 5; }, &wire);
    EXPECT_EQ(wire.toHex(' '), Bytes({0xFF, 0xFF, 0x0A, 0xFF, 0xFF}).toHex(' '));
}

TEST_F(Rfc2217Endpoint, MalformedSubnegotiationClosesTheConnectionWithALogLine) {
    WarningCatcher warnings;
    connectHost(false);
    // SET-BAUDRATE with two value bytes instead of four.
    const QByteArray broken = Bytes({IAC, SB, COMPORT, 1, 0x25, 0x80, IAC, SE, 'X'});
    ASSERT_EQ(host.writeSome(reinterpret_cast<const unsigned char*>(broken.constData()),
                             size_t(broken.size()), 1000),
              broken.size());
    EXPECT_TRUE(PumpHost(host, [&] { return !device->hasHost(); }));
    unsigned char byte = 0;
    EXPECT_TRUE(QTest::qWaitFor([&] { return host.readSome(&byte, 1, 0) < 0; }, kWaitMs));
    const QStringList lines = warnings.matching("closed the connection of 127.0.0.1:");
    ASSERT_EQ(lines.size(), 1) << warnings.warnings().join('\n').toStdString();
    EXPECT_TRUE(lines.first().contains("COM port command 1 with 2 value bytes (wants 4)"));
    EXPECT_EQ(engine->comm().InQueCount(), 0) << "nothing after the fault is taken as data";

    // The endpoint goes on listening.
    EXPECT_TRUE(engine->comm().Active());
    host.close();
    connectHost();
    EXPECT_TRUE(device->hasHost());
}

} // namespace
