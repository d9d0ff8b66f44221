// Whether a host is at the other end of a network port, and that nothing written is lost unseen:
// a host that is still opening its port is no peer yet, a connection that ends counts what it had
// not taken, a slow host is waited for, and a host that sends and closes at once is read whole.

#include "DncPort.h"
#include "ScriptHost.h"
#include "WarningCatcher.h"

#include "device/network/Rfc2217ListenDevice.h"
#include "device/network/TcpListenDevice.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/socket.h>

namespace {

constexpr int kWaitMs = 10000;

QString Address(const char* kind) {
    return QStringLiteral("%1:127.0.0.1:0").arg(QLatin1String(kind));
}

// The pattern hosts.py sends and expects: the byte values 0 to 255, again and again.
QByteArray Pattern(qsizetype count) {
    QByteArray bytes(count, '\0');
    for (qsizetype i = 0; i < count; ++i)
        bytes[i] = char(i % 256);
    return bytes;
}

// Lets the host's port take what came (its Telnet answers included) until done() holds.
template <class Done> bool PumpHost(DncPort& host, Done done, QByteArray* data = nullptr) {
    return QTest::qWaitFor(
        [&] {
            unsigned char buffer[65536];
            const ssize_t n = host.readSome(buffer, sizeof buffer, 0);
            if (n > 0 && data)
                data->append(reinterpret_cast<const char*>(buffer), n);
            return done();
        },
        kWaitMs);
}

// An RFC 2217 host is no peer while it opens its port: what is written meanwhile is lost, counted
// and told; once it has been quiet for the settle time (or sent data) it is, and every byte
// written from then on reaches it, 0xFF included.
TEST(NetworkPeer, Rfc2217HostIsAPeerOnceItsPortIsOpen) {
    WarningCatcher warnings;
    Rfc2217ListenDevice device;
    device.setSettleMs(300);
    ASSERT_TRUE(device.open(Address("rfc2217-listen")));
    QSignalSpy peerChanges(&device, &SerialDevice::peerChanged);
    DncPort host;
    std::string error;
    ASSERT_TRUE(host.openTcp("127.0.0.1", device.listeningPort(), error)) << error;
    ASSERT_TRUE(host.useRfc2217(9600, error)) << error;
    ASSERT_TRUE(PumpHost(host, [&] { return device.hasHost(); }));
    EXPECT_FALSE(device.hasPeer()) << "the host is still opening its port";
    EXPECT_TRUE(device.endpointState().contains("(opening its port)"))
        << device.endpointState().toStdString();
    EXPECT_EQ(device.write(QByteArray("\x11")), 1);
    EXPECT_EQ(device.bytesLost(), 1);
    EXPECT_EQ(warnings
                  .matching("is not ready yet (it is opening its port), written bytes are "
                            "dropped (1 so far)")
                  .size(),
              1)
        << warnings.warnings().join('\n').toStdString();

    ASSERT_TRUE(PumpHost(host, [&] { return device.hasPeer(); }));
    EXPECT_EQ(peerChanges.count(), 1);
    const QByteArray sent = Pattern(4096);
    EXPECT_EQ(device.write(sent), sent.size());
    QByteArray received;
    EXPECT_TRUE(PumpHost(
        host, [&] { return received.size() >= sent.size(); }, &received));
    EXPECT_TRUE(received == sent) << "nothing before the host was ready, every byte after";
    EXPECT_EQ(device.bytesLost(), 1);

    host.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !device.hasPeer(); }, kWaitMs));
    EXPECT_EQ(peerChanges.count(), 2);
}

TEST(NetworkPeer, Rfc2217HostThatSendsDataIsReadyAtOnce) {
    Rfc2217ListenDevice device;
    device.setSettleMs(600000);
    ASSERT_TRUE(device.open(Address("rfc2217-listen")));
    DncPort host;
    std::string error;
    ASSERT_TRUE(host.openTcp("127.0.0.1", device.listeningPort(), error)) << error;
    ASSERT_TRUE(host.useRfc2217(9600, error)) << error;
    ASSERT_TRUE(PumpHost(host, [&] { return device.hasHost(); }));
    EXPECT_FALSE(device.hasPeer());
    const unsigned char percent = '%';
    ASSERT_EQ(host.writeSome(&percent, 1, 1000), 1);
    EXPECT_TRUE(PumpHost(host, [&] { return device.hasPeer(); }));
}

// A host that stops reading and is then gone (its system resets the connection): what it had not
// acknowledged is counted as lost, the peer's going is told, and so is the loss.
TEST(NetworkPeer, ConnectionThatEndsCountsWhatTheHostDidNotTake) {
    WarningCatcher warnings;
    TcpListenDevice device;
    ASSERT_TRUE(device.open(Address("tcp-listen")));
    QSignalSpy peerChanges(&device, &SerialDevice::peerChanged);
    DncPort host;
    std::string error;
    ASSERT_TRUE(host.openTcp("127.0.0.1", device.listeningPort(), error)) << error;
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.hasPeer(); }, kWaitMs));

    constexpr qint64 kWritten = 16 * 1024 * 1024;
    EXPECT_EQ(device.write(Pattern(kWritten)), kWritten) << "taken at once, never waiting";
    // The host's buffers fill; the rest waits here.
    qint64 queued = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const qint64 now = device.bytesQueued();
            const bool settled = now == queued && now > 0;
            queued = now;
            return settled;
        },
        kWaitMs));
    EXPECT_LT(queued, kWritten);

    const linger reset{1, 0}; // closing sends a reset
    ASSERT_EQ(::setsockopt(host.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    host.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !device.hasPeer(); }, kWaitMs));
    EXPECT_EQ(peerChanges.count(), 2);
    EXPECT_GE(device.bytesLost(), queued) << "at least what was still queued here";
    EXPECT_LE(device.bytesLost(), kWritten);
    EXPECT_EQ(device.bytesQueued(), 0);
    const QStringList told = warnings.matching("written bytes not delivered");
    ASSERT_EQ(told.size(), 1) << warnings.warnings().join('\n').toStdString();
    EXPECT_TRUE(told.first().contains(QString::number(device.bytesLost())));
}

// A host that waits 5 s before it reads 8 MB written in one go: nothing closes it, the bytes wait
// in the queue (counted there), bytesWritten() tells as the host takes them, and all arrive.
TEST(NetworkPeer, SlowHostIsWaitedForAndGetsEveryByte) {
    const QString python = ScriptHost::python();
    if (python.isEmpty())
        GTEST_SKIP() << "no python3";
    TcpListenDevice device;
    ASSERT_TRUE(device.open(Address("tcp-listen")));
    QSignalSpy peerChanges(&device, &SerialDevice::peerChanged);
    QSignalSpy written(&device, &SerialDevice::bytesWritten);
    constexpr qint64 kBytes = 8 * 1024 * 1024;
    ScriptHost host;
    ASSERT_TRUE(
        host.start(python, {QStringLiteral("slow-reader"), QString::number(device.listeningPort()),
                            QString::number(kBytes), QStringLiteral("5")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.hasPeer(); }, kWaitMs));
    EXPECT_EQ(device.write(Pattern(kBytes)), kBytes);
    QTest::qWait(1500);
    EXPECT_GT(device.bytesQueued(), 0) << "the host has not read yet: the bytes wait here";
    EXPECT_TRUE(device.hasPeer());
    const qsizetype toldBefore = written.count();

    EXPECT_TRUE(host.waitForLine(QStringLiteral("received %1").arg(kBytes), 60000))
        << host.output().toStdString();
    EXPECT_EQ(host.waitForExit(), 0);
    EXPECT_GT(written.count(), toldBefore) << "the queue's shrinking is told";
    EXPECT_EQ(device.bytesLost(), 0);
    EXPECT_EQ(peerChanges.count(), 2) << "connected once, and gone only when the host closed";
}

// A host sends a program and closes, reading nothing, as `socat -u` does (its close resets the
// connection, since Kavro's DC1 waits unread at its end, and a reset throws away what its system
// had not sent yet): read as it comes, up to the control's input limit, the program has arrived
// whole before the host closes. The reset is told.
TEST(NetworkPeer, HostThatSendsAndClosesWithoutReadingArrivesWhole) {
    const QString python = ScriptHost::python();
    if (python.isEmpty())
        GTEST_SKIP() << "no python3";
    WarningCatcher warnings;
    TcpListenDevice device;
    device.setReadBufferLimit(64 * 1024 * 1024); // as the control sets its program memory for READ
    ASSERT_TRUE(device.open(Address("tcp-listen")));
    QObject::connect(&device, &SerialDevice::peerChanged, [&] {
        if (device.hasPeer())
            device.write(QByteArray("\x11")); // READ's DC1
    });
    constexpr qint64 kBytes = 10 * 1024 * 1024;
    ScriptHost host;
    ASSERT_TRUE(host.start(python, {QStringLiteral("send-and-close"),
                                    QString::number(device.listeningPort()),
                                    QString::number(kBytes), QStringLiteral("500")}));
    EXPECT_EQ(host.waitForExit(60000), 0) << host.output().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !device.hasHost(); }, kWaitMs));
    // The control reads only now, as a busy one would.
    QByteArray received;
    std::vector<char> buffer(1 << 20);
    (void)QTest::qWaitFor(
        [&] {
            qint64 n = 0;
            while ((n = device.read(buffer.data(), qint64(buffer.size()))) > 0)
                received.append(buffer.data(), n);
            return received.size() >= kBytes;
        },
        kWaitMs);
    EXPECT_EQ(received.size(), kBytes);
    EXPECT_TRUE(received == Pattern(kBytes));
    EXPECT_EQ(device.hostResets(), 1);
    EXPECT_EQ(warnings.matching("reset the connection").size(), 1)
        << warnings.warnings().join('\n').toStdString();
}

} // namespace
