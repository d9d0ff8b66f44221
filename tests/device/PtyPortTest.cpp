#include "device/CommPort.h"
#include "device/QtSerialDevice.h"
#include "support/PtyPair.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr int kIoLimitMs = 10000; // generous: only bounds a wait for real I/O

class PtyPortTest : public ::testing::Test {
protected:
    PtyPortTest() {
        auto device = std::make_unique<QtSerialDevice>();
        qt = device.get();
        comm = std::make_unique<CommPort>(
            std::move(device), [this](int n) { return n == 7 ? pty.slavePath() : QString(); });
        comm->SetPortNum(7);
    }

    void SetUp() override { ASSERT_TRUE(pty.isValid()); }

    PtyPair pty;
    QtSerialDevice* qt = nullptr;
    std::unique_ptr<CommPort> comm;
};

TEST_F(PtyPortTest, BytesTravelBothWays) {
    ASSERT_TRUE(comm->Open()) << comm->lastError().toStdString();
    const QByteArray out("%\r\nN10 G0 X1\r\n\x13", 16);
    EXPECT_TRUE(comm->WriteText(out));
    EXPECT_EQ(pty.readMaster(out.size()), out);

    QByteArray in;
    for (int i = 0; i < 256; ++i)
        in.append(char(i));
    QByteArray received;
    QObject::connect(comm.get(), &CommPort::RxChar, [&](int count) {
        QByteArray block(count, '\0');
        const qint64 n = comm->ReadBuf(block.data(), count);
        received.append(block.left(int(qMax<qint64>(0, n))));
    });
    ASSERT_TRUE(pty.writeMaster(in));
    QTRY_VERIFY_WITH_TIMEOUT(received.size() >= in.size(), kIoLimitMs);
    EXPECT_EQ(received, in);
}

TEST_F(PtyPortTest, LargeWriteReturnsWhenEveryByteIsTaken) {
    ASSERT_TRUE(comm->Open());
    const QByteArray out(3000, 'x');
    EXPECT_TRUE(comm->WriteText(out));
    EXPECT_EQ(comm->WriteBufFree(), 2048) << "a pty reports no output queue";
    EXPECT_EQ(pty.readMaster(out.size()).size(), out.size());
}

TEST_F(PtyPortTest, SecondOpenOfTheSameDeviceIsRefused) {
    ASSERT_TRUE(comm->Open());
    QtSerialDevice second;
    EXPECT_FALSE(second.open(pty.slavePath()));
    EXPECT_FALSE(second.errorString().isEmpty());
    EXPECT_TRUE(comm->Active());
}

TEST_F(PtyPortTest, MissingDeviceFailsWithTheSystemMessage) {
    QtSerialDevice device;
    EXPECT_FALSE(device.open(QStringLiteral("/dev/ttyS-none-kavro")));
    EXPECT_EQ(device.errorString(), QStringLiteral("No such file or directory"));
}

// A pty has no modem lines, no 7 data bits and no parity: those requests fail and nothing else
// changes; the port stays open and keeps working.
TEST_F(PtyPortTest, RefusedSettingsKeepThePortOpen) {
    ASSERT_TRUE(comm->Open());
    EXPECT_FALSE(qt->setRts(true));
    EXPECT_FALSE(qt->setDtr(true));
    EXPECT_FALSE(qt->setDataBits(7));
    EXPECT_FALSE(qt->setParity(SerialParity::Even));
    EXPECT_TRUE(qt->setBaudRate(115200));
    comm->SetRTS(true);
    comm->SetDTR(false);
    comm->SetDatabits(7);
    comm->SetParity(SerialParity::Odd);
    ASSERT_TRUE(comm->Active());
    EXPECT_TRUE(comm->WriteChar(0x11));
    EXPECT_EQ(pty.readMaster(1), QByteArray("\x11"));

    comm->Close();
    ASSERT_TRUE(comm->Open()) << "stored settings a pty refuses do not stop the next open";
}

// Bytes the kernel did not take within a write's time stay queued and go out later, in order.
// The next write then waits for them with a poll of its own that also takes in bytes that have
// just arrived; when the event loop had already seen those bytes, its read notification finds
// nothing to read. That is no loss of the device: the port stays open and every byte arrives.
TEST_F(PtyPortTest, LeftoverWritesAndAnEmptyReadNotificationLoseNothing) {
    ASSERT_TRUE(comm->Open());
    QSignalSpy lost(comm.get(), &CommPort::DeviceLost);
    QByteArray received;
    QObject::connect(comm.get(), &CommPort::RxChar, [&](int count) {
        QByteArray block(count, '\0');
        const qint64 n = comm->ReadBuf(block.data(), count);
        received.append(block.left(int(qMax<qint64>(0, n))));
    });

    const QByteArray bulk(256 * 1024, 'x'); // more than a pty holds while nobody reads it
    const qint64 taken = qt->write(bulk, 50);
    ASSERT_LT(taken, bulk.size());
    EXPECT_EQ(qt->bytesQueued(), bulk.size() - taken);

    const QByteArray fromHost("N10 G01 X1\r\n");
    ASSERT_TRUE(pty.writeMaster(fromHost));
    QTest::qSleep(20); // the bytes reach the slave's input
    // A queued write runs before the read notification of the same pass of the event loop.
    QMetaObject::invokeMethod(
        comm.get(), [this] { qt->write(QByteArray(1, '\x11'), 20); }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    EXPECT_TRUE(comm->Active());
    EXPECT_EQ(lost.count(), 0);

    const QByteArray expected = bulk + '\x11';
    QByteArray atHost;
    QElapsedTimer clock;
    clock.start();
    while (atHost.size() < expected.size() && comm->Active() && clock.elapsed() < kIoLimitMs) {
        atHost += pty.readMaster(expected.size() - atHost.size(), 5);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(atHost == expected) << atHost.size() << " of " << expected.size();
    QTRY_VERIFY_WITH_TIMEOUT(received.size() >= fromHost.size() || !comm->Active(), kIoLimitMs);
    EXPECT_EQ(received, fromHost);
    EXPECT_TRUE(comm->Active());
}

TEST_F(PtyPortTest, ClosingTheMasterClosesThePortOnceWithoutSpinning) {
    ASSERT_TRUE(comm->Open());
    QSignalSpy lost(comm.get(), &CommPort::DeviceLost);
    const int errorsBefore = qt->errorsHandled();
    pty.closeMaster();
    ASSERT_TRUE(lost.wait(kIoLimitMs));
    EXPECT_FALSE(comm->Active());
    EXPECT_EQ(lost.at(0).at(0).toString(), QStringLiteral("Input/output error"));
    // Let the event loop run for a while: a port left open would raise error after error.
    for (int i = 0; i < 50; ++i)
        QTest::qWait(2);
    EXPECT_EQ(lost.count(), 1);
    EXPECT_LE(qt->errorsHandled() - errorsBefore, 3);
    EXPECT_FALSE(comm->WriteChar('x'));
}

TEST_F(PtyPortTest, WriteToAVanishedDeviceReturnsAndReportsTheLoss) {
    ASSERT_TRUE(comm->Open());
    QSignalSpy lost(comm.get(), &CommPort::DeviceLost);
    pty.closeMaster();
    comm->WriteText(QByteArray(100, 'x')); // the event loop has not run since the hang-up
    if (lost.isEmpty()) {
        ASSERT_TRUE(lost.wait(kIoLimitMs));
    }
    EXPECT_EQ(lost.count(), 1);
    EXPECT_FALSE(comm->Active());
    ASSERT_FALSE(lost.isEmpty());
    EXPECT_EQ(lost.at(0).at(0).toString(), QStringLiteral("Input/output error"));
    EXPECT_EQ(comm->lastError(), QStringLiteral("Input/output error"));
}

} // namespace
