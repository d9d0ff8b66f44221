// The network ports against the software shops put at their other end: pyserial's RFC 2217 client
// (python3-serial) as the host on rfc2217-listen:, and ser2net 4 as the device server in front of
// a tty (a pty here) for tcp: (raw) and rfc2217: (telnet mode). Each test is skipped, saying so,
// where the program is missing; scripts/setup installs both.

#include "ScriptHost.h"
#include "Ser2netServer.h"
#include "WarningCatcher.h"

#include "device/network/Rfc2217ClientDevice.h"
#include "device/network/Rfc2217ListenDevice.h"
#include "device/network/TcpClientDevice.h"
#include "support/PtyPair.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <termios.h>
#include <vector>

namespace {

constexpr int kWaitMs = 15000;

QByteArray Pattern(qsizetype count, bool reverse = false) {
    QByteArray bytes(count, '\0');
    for (qsizetype i = 0; i < count; ++i)
        bytes[i] = char(reverse ? 255 - i % 256 : i % 256);
    return bytes;
}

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

// Reads the pty's master while the event loop runs, until count bytes came.
QByteArray MasterReads(PtyPair& pty, qsizetype count) {
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            got += pty.readMaster(int(count - got.size()), 1);
            return got.size() >= count;
        },
        kWaitMs);
    return got;
}

speed_t LineSpeed(const PtyPair& pty) {
    termios tio{};
    ::tcgetattr(pty.slaveFd(), &tio);
    return cfgetospeed(&tio);
}

// pyserial opens rfc2217:// with Xon/Xoff: the flow control asked for is confirmed (pyserial
// gives up on any other answer), the port is ready only once pyserial has opened it, and bytes
// cross both ways as they were, 0xFF included.
TEST(Pyserial, Rfc2217ClientWithXonXoffOpensAndExchangesEveryByte) {
    const QString python = ScriptHost::python(QStringLiteral("serial"));
    if (python.isEmpty())
        GTEST_SKIP() << "pyserial (python3-serial) is not installed";
    Rfc2217ListenDevice device;
    device.setBaudRate(9600);
    ASSERT_TRUE(device.open(QStringLiteral("rfc2217-listen:127.0.0.1:0")));
    constexpr qsizetype kCount = 8192;
    ScriptHost host;
    ASSERT_TRUE(host.start(python, {QStringLiteral("pyserial-exchange"),
                                    QString::number(device.listeningPort()), QStringLiteral("4800"),
                                    QString::number(kCount)}));
    ASSERT_TRUE(host.waitForLine(QStringLiteral("open"))) << host.output().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.hasPeer(); }, kWaitMs));
    EXPECT_EQ(device.peerRequest(), "host asked 4800 8N1, Xon/Xoff");
    EXPECT_TRUE(
        device.endpointState().endsWith(", host asked 4800 8N1, Xon/Xoff; panel is 9600 8N1"))
        << device.endpointState().toStdString();

    EXPECT_EQ(device.write(Pattern(kCount)), kCount);
    EXPECT_TRUE(host.waitForLine(QStringLiteral("received"))) << host.output().toStdString();
    const QByteArray back = Reads(device, kCount);
    EXPECT_TRUE(back == Pattern(kCount, true)) << back.size() << " bytes";
    host.closeInput();
    EXPECT_EQ(host.waitForExit(), 0) << host.output().toStdString();
    EXPECT_EQ(device.bytesLost(), 0);
}

struct Ser2netCase {
    const char* name;
    const char* accepter;
    const char* kind; // the port's address word
};

void PrintTo(const Ser2netCase& c, std::ostream* os) {
    *os << c.name;
}

class Ser2net : public ::testing::TestWithParam<Ser2netCase> {
protected:
    void SetUp() override {
        if (Ser2netServer::program().isEmpty())
            GTEST_SKIP() << "ser2net is not installed";
        ASSERT_TRUE(pty.isValid());
        QString error;
        ASSERT_TRUE(server.start(QLatin1String(GetParam().accepter), pty.slavePath(), &error))
            << error.toStdString();
        if (QLatin1String(GetParam().kind) == QLatin1String("rfc2217"))
            device = std::make_unique<Rfc2217ClientDevice>();
        else
            device = std::make_unique<TcpClientDevice>();
        device->setRetryDelays(50, 200);
        device->setBaudRate(4800);
        ASSERT_TRUE(device->open(QStringLiteral("%1:127.0.0.1:%2")
                                     .arg(QLatin1String(GetParam().kind))
                                     .arg(server.port())));
        ASSERT_TRUE(QTest::qWaitFor([&] { return device->hasPeer(); }, kWaitMs))
            << device->endpointState().toStdString() << "\n"
            << server.output().toStdString();
    }

    PtyPair pty;
    Ser2netServer server;
    std::unique_ptr<TcpClientDevice> device;
};

TEST_P(Ser2net, CarriesEveryByteBothWays) {
    constexpr qsizetype kCount = 16 * 1024;
    EXPECT_EQ(device->write(Pattern(kCount)), kCount);
    const QByteArray atTty = MasterReads(pty, kCount);
    EXPECT_TRUE(atTty == Pattern(kCount)) << atTty.size() << " bytes reached the tty";
    ASSERT_TRUE(pty.writeMaster(Pattern(kCount, true)));
    const QByteArray back = Reads(*device, kCount);
    EXPECT_TRUE(back == Pattern(kCount, true)) << back.size() << " bytes came back";
    EXPECT_EQ(device->bytesLost(), 0);
}

// ser2net killed while the tty takes nothing: the port tells that the peer went and counts what
// never reached it; nothing is lost unseen.
TEST_P(Ser2net, KilledMidWriteTheLossIsCounted) {
    WarningCatcher warnings;
    QSignalSpy peerChanges(device.get(), &SerialDevice::peerChanged);
    constexpr qint64 kWritten = 8 * 1024 * 1024;
    EXPECT_EQ(device->write(Pattern(kWritten)), kWritten);
    qint64 queued = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const qint64 now = device->bytesQueued();
            const bool settled = now == queued && now > 0;
            queued = now;
            return settled;
        },
        kWaitMs));
    server.kill();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !device->hasPeer(); }, kWaitMs));
    EXPECT_EQ(peerChanges.count(), 1);
    EXPECT_GE(device->bytesLost(), queued);
    EXPECT_LE(device->bytesLost(), kWritten);
    EXPECT_EQ(warnings.matching("written bytes not delivered").size(), 1)
        << warnings.warnings().join('\n').toStdString();
    EXPECT_TRUE(device->isOpen()) << "the port waits for the device server to come back";
}

INSTANTIATE_TEST_SUITE_P(Accepters, Ser2net,
                         ::testing::Values(Ser2netCase{"Raw", "tcp", "tcp"},
                                           Ser2netCase{"Telnet", "telnet(rfc2217),tcp", "rfc2217"}),
                         [](const auto& info) { return std::string(info.param.name); });

// In telnet mode ser2net sets its tty as the control's line says, and again at each change.
TEST(Ser2netTelnet, SetsTheTtyToTheControlsLine) {
    if (Ser2netServer::program().isEmpty())
        GTEST_SKIP() << "ser2net is not installed";
    PtyPair pty;
    ASSERT_TRUE(pty.isValid());
    Ser2netServer server;
    QString error;
    ASSERT_TRUE(server.start(QStringLiteral("telnet(rfc2217),tcp"), pty.slavePath(), &error))
        << error.toStdString();
    Rfc2217ClientDevice device;
    device.setRetryDelays(50, 200);
    device.setBaudRate(4800);
    ASSERT_TRUE(device.open(QStringLiteral("rfc2217:127.0.0.1:%1").arg(server.port())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.hasPeer(); }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return LineSpeed(pty) == B4800; }, kWaitMs));
    EXPECT_TRUE(device.endpointState().endsWith(", connected, 4800 8N1"))
        << device.endpointState().toStdString();
    device.setBaudRate(19200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return LineSpeed(pty) == B19200; }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return device.endpointState().endsWith(", connected, 19200 8N1"); }, kWaitMs))
        << device.endpointState().toStdString();
}

// tcp: meets ser2net in telnet mode: no Telnet byte becomes data, and the port ends, pointing to
// rfc2217:.
TEST(Ser2netTelnet, RawPortEndsWithAPointerToRfc2217) {
    if (Ser2netServer::program().isEmpty())
        GTEST_SKIP() << "ser2net is not installed";
    PtyPair pty;
    ASSERT_TRUE(pty.isValid());
    Ser2netServer server;
    QString error;
    ASSERT_TRUE(server.start(QStringLiteral("telnet(rfc2217),tcp"), pty.slavePath(), &error))
        << error.toStdString();
    TcpClientDevice device;
    device.setRetryDelays(50, 200);
    QSignalSpy lost(&device, &SerialDevice::lost);
    ASSERT_TRUE(device.open(QStringLiteral("tcp:127.0.0.1:%1").arg(server.port())));
    ASSERT_TRUE(lost.wait(kWaitMs));
    EXPECT_TRUE(lost.first().first().toString().contains(
        QStringLiteral("use rfc2217:127.0.0.1:%1").arg(server.port())));
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(device.bytesAvailable(), 0);
}

} // namespace
