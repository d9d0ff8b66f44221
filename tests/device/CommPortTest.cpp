#include "device/port/CommPort.h"
#include "support/FakeSerialDevice.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class CommPortTest : public ::testing::Test {
protected:
    CommPortTest() {
        auto device = std::make_unique<FakeSerialDevice>();
        fake = device.get();
        comm = std::make_unique<CommPort>(std::move(device), [](int n) {
            return n == 0 ? QString() : QStringLiteral("/dev/ttyS%1").arg(n - 1);
        });
    }

    void openPort(int n = 1) {
        comm->SetPortNum(n);
        ASSERT_TRUE(comm->Open());
        fake->clearRecord();
    }

    FakeSerialDevice* fake = nullptr;
    std::unique_ptr<CommPort> comm;
};

TEST_F(CommPortTest, OpensWithStoredParametersAndLinesOff) {
    comm->SetBaudrate(19200);
    comm->SetDatabits(7);
    comm->SetStopbits(2);
    comm->SetParity(SerialParity::Even);
    EXPECT_TRUE(fake->log().isEmpty()) << "a closed port leaves the device alone";
    comm->SetPortNum(3);
    ASSERT_TRUE(comm->Open());
    EXPECT_EQ(fake->log(), QStringList({"OPEN:/dev/ttyS2", "BAUD:19200", "BITS:7", "STOP:2",
                                        "PARITY:Even", "RTS:0", "DTR:0"}));
}

TEST_F(CommPortTest, ParametersSurviveCloseAndApplyAtOnceWhileOpen) {
    openPort();
    comm->SetBaudrate(4800);
    EXPECT_EQ(fake->baud, 4800);
    comm->Close();
    comm->SetParity(SerialParity::Odd);
    EXPECT_EQ(fake->parity, SerialParity::None);
    ASSERT_TRUE(comm->Open());
    EXPECT_EQ(fake->baud, 4800);
    EXPECT_EQ(fake->parity, SerialParity::Odd);
    EXPECT_EQ(comm->Baudrate(), 4800);
}

TEST_F(CommPortTest, OpenFailuresCarryTheSystemMessage) {
    comm->SetPortNum(0); // no device for this number
    EXPECT_FALSE(comm->Open());
    EXPECT_EQ(comm->lastError(), QStringLiteral("No such file or directory"));
    EXPECT_TRUE(fake->log().isEmpty());

    comm->SetPortNum(2);
    fake->failOpen(QStringLiteral("Permission denied"));
    EXPECT_FALSE(comm->Open());
    EXPECT_FALSE(comm->Active());
    EXPECT_EQ(comm->lastError(), QStringLiteral("Permission denied"));
}

TEST_F(CommPortTest, PortNumberChangesOnlyWhileClosed) {
    openPort(4);
    comm->SetPortNum(9);
    EXPECT_EQ(comm->PortNum(), 4);
    comm->Close();
    comm->SetPortNum(9);
    EXPECT_EQ(comm->PortNum(), 9);
}

TEST_F(CommPortTest, ClosedPortWritesReadsAndSignalsNothing) {
    EXPECT_FALSE(comm->WriteChar(0x11));
    EXPECT_EQ(comm->WriteBuf("abc", 3), 0);
    EXPECT_FALSE(comm->WriteText("abc"));
    EXPECT_EQ(comm->WriteBufFree(), 0);
    char buffer[8];
    EXPECT_EQ(comm->ReadBuf(buffer, sizeof buffer), 0);
    comm->SetRTS(true);
    comm->SetDTR(true);
    comm->PurgeReadWrite();
    EXPECT_TRUE(fake->log().isEmpty());
}

TEST_F(CommPortTest, WritesGoOutInOrder) {
    openPort();
    EXPECT_TRUE(comm->WriteChar(0x13));
    EXPECT_EQ(comm->WriteBuf("N10\r\n", 5), 5);
    EXPECT_TRUE(comm->WriteText(QByteArray("\x11", 1)));
    EXPECT_EQ(fake->written(), QByteArray("\x13N10\r\n\x11"));
    EXPECT_EQ(fake->log(), QStringList({"W:13", "W:4E31300D0A", "W:11"}));
}

TEST_F(CommPortTest, WritesToAClosedPortGoNowhere) {
    EXPECT_EQ(comm->WriteBuf("abcd", 4), 0);
    EXPECT_FALSE(comm->WriteText("abcd"));
    EXPECT_FALSE(comm->WriteChar(0x11));
    EXPECT_TRUE(fake->written().isEmpty());
}

TEST_F(CommPortTest, WriteBufFreeFollowsTheDrainingQueue) {
    openPort();
    EXPECT_EQ(comm->WriteBufFree(), 2048);
    fake->setDrainPerQuery(100);
    ASSERT_TRUE(comm->WriteText(QByteArray(2000, 'x')));
    EXPECT_EQ(comm->WriteBufFree(), 48);
    EXPECT_EQ(comm->WriteBufFree(), 148);
    ASSERT_TRUE(comm->WriteText(QByteArray(3000, 'x')));
    EXPECT_EQ(comm->WriteBufFree(), 0) << "clamped at 0 when more is queued than the buffer holds";
    int queries = 0;
    while (comm->WriteBufFree() < 300 && ++queries < 1000) {
    }
    EXPECT_LT(queries, 1000) << "a waiting loop makes progress";
    comm->PurgeReadWrite();
    EXPECT_EQ(comm->WriteBufFree(), 2048);
    comm->Close();
    EXPECT_EQ(comm->WriteBufFree(), 0);
}

// Bytes the port took in as they came are still read after the device fails; then the failure.
TEST_F(CommPortTest, ReadBufReportsReadErrors) {
    openPort();
    fake->feed("abc");
    char buffer[8];
    EXPECT_EQ(comm->InQueCount(), 3);
    EXPECT_EQ(comm->ReadBuf(buffer, 2), 2);
    fake->failReads();
    fake->feed("de");
    EXPECT_EQ(comm->ReadBuf(buffer, 8), 1);
    EXPECT_EQ(buffer[0], 'c');
    EXPECT_EQ(comm->ReadBuf(buffer, 8), -1);
}

TEST_F(CommPortTest, RxCharComesFromTheEventLoopWithTheWaitingCount) {
    openPort();
    QSignalSpy spy(comm.get(), &CommPort::RxChar);
    fake->feed("ab");
    fake->feed("c");
    EXPECT_EQ(spy.count(), 0) << "never delivered inside the device's signal";
    QCoreApplication::processEvents();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 3);
}

// A handler that lets pending events run while more bytes arrive must not be entered again;
// the bytes that came meanwhile are delivered once it has returned.
TEST_F(CommPortTest, RxCharNeverNests) {
    openPort();
    int depth = 0;
    int maxDepth = 0;
    QByteArray received;
    QList<int> counts;
    QObject::connect(comm.get(), &CommPort::RxChar, [&](int count) {
        ++depth;
        maxDepth = qMax(maxDepth, depth);
        counts.append(count);
        char buffer[64];
        const qint64 n = comm->ReadBuf(buffer, count);
        received.append(buffer, int(n));
        if (received == "A") {
            fake->feed("B");
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            fake->feed("C");
            QCoreApplication::processEvents();
        }
        --depth;
    });
    fake->feed("A");
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(received, QByteArray("ABC"));
    EXPECT_EQ(counts, QList<int>({1, 2}));
}

TEST_F(CommPortTest, RxCharRepeatsWhileTheHandlerLeavesBytesUnread) {
    openPort();
    QList<int> counts;
    QObject::connect(comm.get(), &CommPort::RxChar, [&](int count) {
        counts.append(count);
        char byte;
        comm->ReadBuf(&byte, 1);
    });
    fake->feed("xyz");
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(counts, QList<int>({3, 2, 1}));
}

TEST_F(CommPortTest, PurgeDropsAPendingDelivery) {
    openPort();
    QSignalSpy spy(comm.get(), &CommPort::RxChar);
    fake->feed("abc");
    comm->PurgeReadWrite();
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(CommPortTest, VanishedDeviceLeavesThePortClosed) {
    openPort();
    QSignalSpy lost(comm.get(), &CommPort::DeviceLost);
    bool activeInHandler = true;
    QObject::connect(comm.get(), &CommPort::DeviceLost, [&] { activeInHandler = comm->Active(); });
    fake->vanish(QStringLiteral("Input/output error"));
    ASSERT_EQ(lost.count(), 1);
    EXPECT_EQ(lost.at(0).at(0).toString(), QStringLiteral("Input/output error"));
    EXPECT_FALSE(activeInHandler);
    EXPECT_EQ(comm->lastError(), QStringLiteral("Input/output error"));
    EXPECT_FALSE(comm->WriteChar('x'));
    EXPECT_TRUE(comm->Open()) << "the port can be opened again";
}

} // namespace
