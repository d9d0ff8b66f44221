// The raw TCP endpoints on the loopback interface, with the DNC host tool's port as the host.

#include "DncPort.h"
#include "WarningCatcher.h"

#include "device/network/TcpClientDevice.h"
#include "device/network/TcpListenDevice.h"
#include "device/port/CommPort.h"
#include "device/port/LineRateDevice.h"
#include "device/port/SystemSerialDevice.h"
#include "device/serial/PosixSerialDevice.h"
#include "support/PtyPair.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kWaitMs = 5000;

QString ListenAddress(quint16 port) {
    return QStringLiteral("tcp-listen:127.0.0.1:%1").arg(port);
}

// Reads from the host's side without blocking the event loop until count bytes came.
QByteArray HostReads(DncPort& host, qsizetype count) {
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            unsigned char buffer[4096];
            const ssize_t n = host.readSome(buffer, sizeof buffer, 0);
            if (n > 0)
                got.append(reinterpret_cast<const char*>(buffer), n);
            return got.size() >= count || n < 0;
        },
        kWaitMs);
    return got;
}

// Reads what the device holds until count bytes came, letting events run between reads.
QByteArray DeviceReads(SerialDevice& device, qsizetype count) {
    QByteArray got;
    QDeadlineTimer deadline(kWaitMs);
    std::vector<char> buffer(65536);
    while (got.size() < count && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 n = device.read(buffer.data(), qint64(buffer.size()));
        got.append(buffer.data(), n);
    }
    return got;
}

// Takes the connection of the device's next attempt while its event loop runs.
bool Accept(DncPort& host) {
    std::string error;
    return QTest::qWaitFor([&] { return host.acceptTcp(0, error); }, kWaitMs);
}

bool HostLineClosed(DncPort& host) {
    return QTest::qWaitFor(
        [&] {
            unsigned char byte = 0;
            return host.readSome(&byte, 1, 0) < 0;
        },
        kWaitMs);
}

bool Connect(DncPort& host, quint16 port) {
    std::string error;
    const bool ok = host.openTcp("127.0.0.1", port, error);
    EXPECT_TRUE(ok) << error;
    return ok;
}

TEST(TcpListenEndpoint, OneHostAtATimeAndTheModemInputsFollowIt) {
    WarningCatcher warnings;
    TcpListenDevice device;
    ASSERT_TRUE(device.open(ListenAddress(0))) << device.errorString().toStdString();
    const quint16 port = device.listeningPort();
    ASSERT_GT(port, 0);
    EXPECT_EQ(device.endpointState(), ListenAddress(port) + ", waiting for a host");
    EXPECT_EQ(device.modemInputs(), (ModemInputs{false, false, false, false}));
    QSignalSpy modemChanges(&device, &SerialDevice::modemInputsChanged);

    DncPort first;
    ASSERT_TRUE(Connect(first, port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.hasHost(); }, kWaitMs));
    EXPECT_EQ(device.modemInputs(), (ModemInputs{true, true, false, false}));
    EXPECT_EQ(modemChanges.count(), 1);
    EXPECT_TRUE(device.endpointState().contains(", host 127.0.0.1:"))
        << device.endpointState().toStdString();

    DncPort second;
    ASSERT_TRUE(Connect(second, port));
    EXPECT_TRUE(HostLineClosed(second)) << "the second host's connection is closed at once";
    EXPECT_EQ(device.refusedHosts(), 1);
    EXPECT_EQ(warnings.matching("refused host 127.0.0.1:").size(), 1)
        << warnings.warnings().join('\n').toStdString();

    // The first host carries on, both ways.
    const unsigned char fromHost[] = {'%', '\r', '\n', 0x14};
    ASSERT_EQ(first.writeSome(fromHost, sizeof fromHost, 1000), ssize_t(sizeof fromHost));
    EXPECT_EQ(DeviceReads(device, 4), QByteArray("%\r\n\x14"));
    EXPECT_EQ(device.write(QByteArray("\x11")), 1);
    EXPECT_EQ(HostReads(first, 1), QByteArray("\x11"));

    // Once it leaves the next one may come.
    first.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !device.hasHost(); }, kWaitMs));
    EXPECT_EQ(device.modemInputs(), (ModemInputs{false, false, false, false}));
    DncPort third;
    ASSERT_TRUE(Connect(third, port));
    EXPECT_TRUE(QTest::qWaitFor([&] { return device.hasHost(); }, kWaitMs));
    EXPECT_EQ(device.refusedHosts(), 1);
}

TEST(TcpListenEndpoint, WritesWithoutAHostAreDroppedCountedAndToldOncePerRun) {
    WarningCatcher warnings;
    TcpListenDevice device;
    ASSERT_TRUE(device.open(ListenAddress(0)));
    EXPECT_EQ(device.write(QByteArray("N10 G01\r\n")), 9) << "taken, as a line without a host";
    EXPECT_EQ(device.write(QByteArray("\x14")), 1);
    EXPECT_EQ(device.bytesLost(), 10);
    EXPECT_EQ(warnings.matching("no host connected").size(), 1);

    DncPort host;
    ASSERT_TRUE(Connect(host, device.listeningPort()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.hasHost(); }, kWaitMs));
    EXPECT_EQ(device.write(QByteArray("\x11")), 1);
    EXPECT_EQ(HostReads(host, 1), QByteArray("\x11")) << "nothing dropped reaches a later host";
    host.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !device.hasHost(); }, kWaitMs));
    device.write(QByteArray("\x13"));
    EXPECT_EQ(device.bytesLost(), 11);
    EXPECT_EQ(warnings.matching("no host connected").size(), 2) << "a new run is told again";
}

TEST(TcpListenEndpoint, ListeningOnAPortInUseFailsWithTheSystemsMessage) {
    TcpListenDevice first;
    ASSERT_TRUE(first.open(ListenAddress(0)));
    TcpListenDevice second;
    EXPECT_FALSE(second.open(ListenAddress(first.listeningPort())));
    EXPECT_FALSE(second.isOpen());
    EXPECT_FALSE(second.errorString().isEmpty());
    EXPECT_FALSE(second.open(QStringLiteral("tcp:127.0.0.1:4001"))) << "not its kind of address";
}

// A full input buffer leaves the bytes in the connection, whose own buffer is bounded too: the
// host is held back by TCP, and every byte still arrives in order once the control reads.
TEST(TcpListenEndpoint, InputIsBoundedAndHoldsTheHostBack) {
    constexpr qint64 kLimit = 1024;
    TcpListenDevice device;
    device.setReadBufferLimit(kLimit);
    ASSERT_TRUE(device.open(ListenAddress(0)));
    DncPort host;
    ASSERT_TRUE(Connect(host, device.listeningPort()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.hasHost(); }, kWaitMs));

    QByteArray sent(24 * 1024 * 1024, '\0'); // more than the systems' buffers hold
    for (qsizetype i = 0; i < sent.size(); ++i)
        sent[i] = char('0' + i % 43);
    std::atomic<qint64> written{0};
    std::thread writer([&] {
        for (int idle = 0; written < sent.size() && idle < 500;) {
            const ssize_t n =
                host.writeSome(reinterpret_cast<const unsigned char*>(sent.constData()) + written,
                               size_t(sent.size() - written), 10);
            idle = n > 0 ? 0 : idle + 1;
            written += qMax<ssize_t>(0, n);
        }
    });
    QTest::qWait(300); // the control reads nothing meanwhile
    EXPECT_LE(device.bytesAvailable(), kLimit);
    EXPECT_LT(written.load(), sent.size()) << "TCP holds the host back";
    const QByteArray received = DeviceReads(device, sent.size());
    writer.join();
    EXPECT_EQ(written.load(), sent.size());
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

// With line-rate emulation a raw TCP endpoint is paced as a cable: every byte still crosses, in
// order, both ways, while the endpoint takes no more from the connection than 20 ms of the line.
TEST(TcpListenEndpoint, PacedAtTheLineRateEveryByteCrosses) {
    auto owned = std::make_unique<TcpListenDevice>();
    TcpListenDevice& endpoint = *owned;
    LineRateDevice device(std::move(owned));
    device.setEnabled(true);
    ASSERT_TRUE(device.open(ListenAddress(0)));
    ASSERT_TRUE(device.setBaudRate(115200));
    EXPECT_TRUE(device.isPacing()) << "a network endpoint has no line of its own";
    EXPECT_EQ(endpoint.readBufferLimit(), 230);
    DncPort host;
    ASSERT_TRUE(Connect(host, endpoint.listeningPort()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.hasPeer(); }, kWaitMs));

    QByteArray sent(3000, '\0');
    for (qsizetype i = 0; i < sent.size(); ++i)
        sent[i] = char('0' + i % 43);
    ASSERT_EQ(host.writeSome(reinterpret_cast<const unsigned char*>(sent.constData()),
                             size_t(sent.size()), 1000),
              ssize_t(sent.size()));
    EXPECT_TRUE(DeviceReads(device, sent.size()) == sent);

    const QByteArray out = sent.right(2000);
    EXPECT_EQ(device.write(out), out.size());
    EXPECT_GT(device.bytesQueued(), 0) << "it waits in the pacing queue";
    EXPECT_TRUE(HostReads(host, out.size()) == out);
    EXPECT_EQ(device.bytesLost(), 0);
}

quint16 RefusingPort() {
    DncPort probe;
    std::string error;
    EXPECT_TRUE(probe.listenTcp("127.0.0.1", 0, error)) << error;
    return quint16(probe.listeningPort()); // closed again when probe goes
}

TEST(TcpClientEndpoint, RetriesWithDoublingDelaysAndReconnectsAfterADrop) {
    WarningCatcher warnings;
    const quint16 port = RefusingPort();
    TcpClientDevice device;
    device.setRetryDelays(20, 80);
    QList<int> delays;
    QObject::connect(&device, &SerialDevice::endpointStateChanged, [&] {
        if (device.nextRetryMs() > 0)
            delays.append(device.nextRetryMs());
    });
    ASSERT_TRUE(device.open(QStringLiteral("tcp:127.0.0.1:%1").arg(port)));
    EXPECT_TRUE(device.isOpen()) << "connecting counts as open";
    EXPECT_EQ(device.modemInputs(), (ModemInputs{false, false, false, false}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delays.size() >= 5; }, kWaitMs));
    EXPECT_EQ(delays.mid(0, 5), (QList<int>{20, 40, 80, 80, 80}));
    EXPECT_TRUE(device.endpointState().contains(", next attempt in 0.1 s (Connection refused)"))
        << device.endpointState().toStdString();
    EXPECT_EQ(warnings.matching("Connection refused").size(), 1)
        << "told once per cause, not at every attempt";

    DncPort host;
    std::string error;
    ASSERT_TRUE(host.listenTcp("127.0.0.1", port, error)) << error;
    ASSERT_TRUE(Accept(host));
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.hasHost(); }, kWaitMs));
    EXPECT_EQ(device.connections(), 1);
    EXPECT_EQ(device.modemInputs(), (ModemInputs{true, true, false, false}));
    EXPECT_EQ(device.endpointState(), QStringLiteral("tcp:127.0.0.1:%1, connected").arg(port));

    // The connection carries a byte, so it stood: when the host drops the line the next attempt
    // comes after the first delay again, and the connection that follows carries bytes both ways.
    const unsigned char hello = '%';
    ASSERT_EQ(host.writeSome(&hello, 1, 1000), 1);
    EXPECT_EQ(DeviceReads(device, 1), QByteArray("%"));
    delays.clear();
    host.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !device.hasHost(); }, kWaitMs));
    ASSERT_FALSE(delays.isEmpty());
    EXPECT_EQ(delays.first(), 20);
    ASSERT_TRUE(host.listenTcp("127.0.0.1", port, error)) << error;
    ASSERT_TRUE(Accept(host));
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.hasHost(); }, kWaitMs));
    EXPECT_EQ(device.connections(), 2);
    const unsigned char program[] = {'%', '\n', 'M', '3', '0', '\n', '%', '\n'};
    ASSERT_EQ(host.writeSome(program, sizeof program, 1000), ssize_t(sizeof program));
    EXPECT_EQ(DeviceReads(device, 8), QByteArray("%\nM30\n%\n"));
    EXPECT_EQ(device.write(QByteArray("\x14\x13")), 2);
    EXPECT_EQ(HostReads(host, 2), QByteArray("\x14\x13"));

    device.close();
    EXPECT_TRUE(HostLineClosed(host));
    EXPECT_EQ(device.nextRetryMs(), 0) << "a closed port tries no more";
}

// The system's device picks its implementation by the path each open names, and keeps the line
// settings made while closed for whichever opens.
TEST(SystemDevice, PicksTheImplementationByThePath) {
    // The device the window and kavro-cli make.
    const std::unique_ptr<SerialDevice> made = SerialDevice::createSystemDevice();
    ASSERT_NE(qobject_cast<SystemSerialDevice*>(made.get()), nullptr);
    SystemSerialDevice& device = *qobject_cast<SystemSerialDevice*>(made.get());
    EXPECT_TRUE(device.setBaudRate(4800));
    ASSERT_TRUE(device.open(ListenAddress(0))) << device.errorString().toStdString();
    auto* listening = qobject_cast<TcpListenDevice*>(device.current());
    ASSERT_NE(listening, nullptr);
    EXPECT_TRUE(device.endpointState().startsWith("tcp-listen:127.0.0.1:"));
    QSignalSpy modemChanges(&device, &SerialDevice::modemInputsChanged);
    DncPort host;
    ASSERT_TRUE(Connect(host, listening->listeningPort()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !modemChanges.isEmpty(); }, kWaitMs))
        << "the signals of the implementation come through";
    device.close();

    PtyPair pty;
    ASSERT_TRUE(pty.isValid());
    ASSERT_TRUE(device.open(pty.slavePath())) << device.errorString().toStdString();
    EXPECT_NE(qobject_cast<PosixSerialDevice*>(device.current()), nullptr);
    EXPECT_TRUE(device.endpointState().isEmpty());
    device.close();

    EXPECT_FALSE(device.open(QStringLiteral("tcp-listen:99999")));
    EXPECT_EQ(device.errorString(), "Not a network address: tcp-listen:99999");
}

// A server that takes each connection and closes it at once is a failure too: the delays go on
// growing (an accepted connection is no success), and it is told once.
TEST(TcpClientEndpoint, ServerThatClosesAtOnceIsBackedOffFrom) {
    WarningCatcher warnings;
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    int accepted = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            ++accepted;
            socket->close();
            socket->deleteLater();
        }
    });
    TcpClientDevice device;
    device.setRetryDelays(20, 160);
    QList<int> delays;
    bool waiting = false; // each wait for the next attempt is recorded once
    QObject::connect(&device, &SerialDevice::endpointStateChanged, [&] {
        if (device.nextRetryMs() > 0 && !waiting)
            delays.append(device.nextRetryMs());
        waiting = device.nextRetryMs() > 0;
    });
    ASSERT_TRUE(device.open(QStringLiteral("tcp:127.0.0.1:%1").arg(server.serverPort())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delays.size() >= 5; }, kWaitMs));
    EXPECT_EQ(delays.mid(0, 5), (QList<int>{20, 40, 80, 160, 160}));
    EXPECT_GE(accepted, 5);
    EXPECT_TRUE(device.endpointState().contains("(the server closed the connection after 0."))
        << device.endpointState().toStdString();
    EXPECT_EQ(warnings.matching("the server closed the connection after").size(), 1)
        << warnings.warnings().join('\n').toStdString();
    EXPECT_EQ(device.bytesLost(), 0);
}

// A device server in telnet or RFC 2217 mode opens with a negotiation: tcp: takes none of it as
// data, and the port ends as lost with a message that points to rfc2217:.
TEST(TcpClientEndpoint, TelnetServerEndsThePortWithAPointerToRfc2217) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            socket->write(QByteArray("\xff\xfb\x03\xff\xfd\x03\xff\xfd\x2cN10 G01\r\n"));
            socket->setParent(&server);
        }
    });
    TcpClientDevice device;
    QSignalSpy lost(&device, &SerialDevice::lost);
    const QString address = QStringLiteral("tcp:127.0.0.1:%1").arg(server.serverPort());
    QObject::connect(&device, &SerialDevice::peerChanged, [&] {
        device.write(QByteArray("\x11")); // READ's DC1 before the greeting came
    });
    ASSERT_TRUE(device.open(address));
    ASSERT_TRUE(lost.wait(kWaitMs));
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(device.bytesAvailable(), 0) << "no Telnet byte reaches the control as data";
    const QString message = lost.first().first().toString();
    EXPECT_TRUE(
        message.contains(QStringLiteral("use rfc2217:127.0.0.1:%1").arg(server.serverPort())))
        << message.toStdString();
    EXPECT_EQ(lost.count(), 1);
}

// A raw stream may begin with 0xFF: only 0xFF, a negotiation verb and an option a server offers
// is Telnet, and only as the server's greeting -- also when Kavro wrote first.
TEST(TcpClientEndpoint, DataThatBeginsWithFfIsData) {
    for (const QByteArray& first : {QByteArray("\xff\xff%\n"), QByteArray("\xff\xfe\xfd\xfc")}) {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                socket->write(first);
                socket->setParent(&server);
            }
        });
        TcpClientDevice device;
        ASSERT_TRUE(device.open(QStringLiteral("tcp:127.0.0.1:%1").arg(server.serverPort())));
        EXPECT_EQ(DeviceReads(device, 4), first) << first.toHex(' ').constData();
        EXPECT_TRUE(device.isOpen());
    }
}

// Through the port object and the system's device: tcp-listen:0 shows the port the system chose,
// and a host that stays silent longer than the idle limit gives way to the next; one that has
// not been silent that long keeps the port.
TEST(TcpListenEndpoint, PortZeroIsShownAndASilentHostGivesWay) {
    WarningCatcher warnings;
    CommPort comm(SerialDevice::createSystemDevice(), nullptr);
    comm.SetDevicePath(QStringLiteral("tcp-listen:0"));
    comm.SetIdleTimeoutMs(400);
    ASSERT_TRUE(comm.Open()) << comm.lastError().toStdString();
    const QString bound = comm.EndpointAddress();
    ASSERT_TRUE(bound.startsWith("tcp-listen:127.0.0.1:")) << bound.toStdString();
    const quint16 port = quint16(bound.section(QLatin1Char(':'), -1).toUInt());
    ASSERT_GT(port, 0);
    EXPECT_TRUE(comm.EndpointState().startsWith(bound + ", waiting for a host"));
    comm.WriteText(QByteArray("\x11"));
    ASSERT_EQ(warnings.matching(bound + ": no host connected").size(), 1)
        << warnings.warnings().join('\n').toStdString();

    DncPort silent;
    ASSERT_TRUE(Connect(silent, port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return comm.HasPeer(); }, kWaitMs));
    DncPort early;
    ASSERT_TRUE(Connect(early, port));
    EXPECT_TRUE(HostLineClosed(early)) << "refused: the first host has not been silent long";
    QTest::qWait(600);
    DncPort waiting;
    ASSERT_TRUE(Connect(waiting, port));
    EXPECT_TRUE(HostLineClosed(silent)) << "the silent host gave way";
    const QStringList told = warnings.matching("was silent for");
    ASSERT_EQ(told.size(), 1) << warnings.warnings().join('\n').toStdString();
    EXPECT_TRUE(told.first().startsWith(bound + ": host 127.0.0.1:"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return comm.HasPeer(); }, kWaitMs));
    EXPECT_TRUE(comm.WriteText(QByteArray("\x11")));
    EXPECT_EQ(HostReads(waiting, 1), QByteArray("\x11"));
}

} // namespace
