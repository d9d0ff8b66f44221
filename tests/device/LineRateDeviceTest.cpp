// Line-rate emulation: the pacing device over the fake device and, through the port object, over a
// real pty. Nothing here asserts a time: the rates themselves are measured by bench/linerate.

#include "device/port/LineRateDevice.h"
#include "device/port/CommPort.h"
#include "device/port/LineTicker.h"
#include "device/serial/PosixSerialDevice.h"
#include "support/EventLoop.h"
#include "support/FakeSerialDevice.h"
#include "support/PtyPair.h"

#include <QSignalSpy>
#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int kIoLimitMs = 20000; // generous: only bounds a wait for the line

// Bytes whose order shows: every value, in a sequence that does not repeat every 256 bytes.
QByteArray Pattern(int size, int from = 0) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(((from + i) + (from + i) / 251) & 0xff);
    return bytes;
}

// What a port object reports: the bytes received, the input under way at each signal, purges.
class ListeningTap : public PortTap {
public:
    bool isEnabled() const override { return true; }
    void recordReceived(const char* data, qint64 size) override { received.append(data, size); }
    void recordSent(const char*, qint64, bool signal, qint64 pendingInput) override {
        if (signal)
            underWayAtSignals.append(pendingInput);
    }
    void recordRts(bool, bool, qint64) override {}
    void recordDtr(bool, bool) override {}
    void recordModemInputs(const std::optional<ModemInputs>&) override {}
    void recordOpened(const QString&) override {}
    void recordClosed() override {}
    void recordLost(const QString&) override {}
    void recordPurged(qint64 discardedInput) override { purged.append(discardedInput); }

    QByteArray received;
    QList<qint64> underWayAtSignals;
    QList<qint64> purged;
};

class LineRateDeviceTest : public ::testing::Test {
protected:
    LineRateDeviceTest() {
        auto owned = std::make_unique<FakeSerialDevice>();
        fake = owned.get();
        line = std::make_unique<LineRateDevice>(std::move(owned));
    }

    void openAt(qint32 baud) {
        ASSERT_TRUE(line->open(QStringLiteral("/dev/pts/9")));
        line->setBaudRate(baud);
        fake->clearRecord();
    }

    // Reads whatever the device offers at each readyRead into `received`.
    void collectReceived() {
        QObject::connect(line.get(), &SerialDevice::readyRead, [this] {
            QByteArray block(int(line->bytesAvailable()), '\0');
            const qint64 n = line->read(block.data(), block.size());
            received.append(block.left(int(qMax<qint64>(0, n))));
        });
    }

    FakeSerialDevice* fake = nullptr;
    std::unique_ptr<LineRateDevice> line;
    QByteArray received;
};

} // namespace

// Off -- never turned on, or turned off again -- every call goes straight to the device and back.
TEST_F(LineRateDeviceTest, OffPassesEverythingStraightThrough) {
    for (const bool wasOn : {false, true}) {
        SCOPED_TRACE(wasOn ? "turned off again" : "never on");
        line = nullptr;
        auto owned = std::make_unique<FakeSerialDevice>();
        fake = owned.get();
        line = std::make_unique<LineRateDevice>(std::move(owned));
        if (wasOn)
            line->setEnabled(true);
        openAt(1200);
        if (wasOn) {
            ASSERT_TRUE(line->isPacing());
            line->setEnabled(false);
        }
        EXPECT_FALSE(line->isPacing());
        EXPECT_EQ(fake->readBufferLimit(), 64 * 1024) << "the device's own limit is back";

        QSignalSpy ready(line.get(), &SerialDevice::readyRead);
        EXPECT_EQ(line->write(Pattern(500)), 500);
        EXPECT_EQ(fake->written(), Pattern(500)) << "written through at once";
        EXPECT_FALSE(line->queuesOutput());
        fake->feed("abc");
        EXPECT_EQ(ready.count(), 1);
        EXPECT_EQ(line->bytesAvailable(), 3);
        fake->setPending(7);
        EXPECT_EQ(line->bytesPending(), 7);
        char buffer[8];
        EXPECT_EQ(line->read(buffer, 8), 3);
        line->purge();
        EXPECT_EQ(fake->purges(), 1);
        EXPECT_FALSE(line->pacesItself());
    }
}

// Every write is taken whole at once and goes on in order, in the line's time: nothing leaves
// inside write() itself, and bytesWritten() tells as the queue shrinks.
TEST_F(LineRateDeviceTest, WritesAreTakenAtOnceAndGoOnInOrder) {
    line->setEnabled(true);
    openAt(9600);
    ASSERT_TRUE(line->isPacing());
    QSignalSpy drained(line.get(), &SerialDevice::bytesWritten);
    const QByteArray all = Pattern(600);
    EXPECT_EQ(line->write(all.left(1)), 1);
    EXPECT_EQ(line->write(all.mid(1, 399)), 399);
    EXPECT_EQ(line->write(all.mid(400)), 200);
    EXPECT_TRUE(fake->written().isEmpty()) << "no byte crosses inside write()";
    EXPECT_EQ(drained.count(), 0);
    EXPECT_TRUE(line->queuesOutput());
    EXPECT_TRUE(line->pacesItself());
    // The queue shrinks with the line's time (a character each 1.04 ms).
    const qint64 queued = line->bytesQueued();
    EXPECT_LE(queued, 600);
    EXPECT_GT(queued, 300);

    line->setBaudRate(115200);
    ASSERT_TRUE(RunEventsUntil([&] { return fake->written().size() >= all.size(); }, kIoLimitMs));
    EXPECT_EQ(fake->written(), all);
    EXPECT_EQ(line->bytesQueued(), 0);
    EXPECT_GE(drained.count(), 1);
    EXPECT_GT(fake->writes().size(), 1) << "passed on piece by piece, not in one go";
}

// What the device queues itself counts as well: bytesQueued() is both queues together.
TEST_F(LineRateDeviceTest, QueuedCountsThePacingQueueAndTheDevicesQueue) {
    line->setEnabled(true);
    openAt(115200);
    fake->setDrainPerQuery(1);
    line->write(Pattern(300));
    ASSERT_TRUE(RunEventsUntil([&] { return fake->written().size() == 300; }, kIoLimitMs));
    line->setBaudRate(1200);
    line->write(Pattern(40)); // 333 ms of the line
    EXPECT_EQ(fake->queued(), 300);
    const qint64 queued = line->bytesQueued();
    EXPECT_LE(queued, 340);
    EXPECT_GT(queued, 300);
}

// Input comes whole and in order, and while pacing the device keeps only a small buffer of its
// own, so the rest waits in the system; its own limit is back once pacing ends.
TEST_F(LineRateDeviceTest, InputComesWholeAndInOrder) {
    line->setEnabled(true);
    openAt(115200);
    EXPECT_EQ(fake->readBufferLimit(), line->inputHeldBytes());
    EXPECT_EQ(line->inputHeldBytes(), 230) << "20 ms of 115200 8N1";
    collectReceived();
    const QByteArray all = Pattern(2000);
    fake->feed(all.left(700));
    fake->feed(all.mid(700, 300));
    ASSERT_TRUE(RunEventsUntil([&] { return received.size() >= 1000; }, kIoLimitMs));
    fake->feed(all.mid(1000));
    ASSERT_TRUE(RunEventsUntil([&] { return received.size() >= all.size(); }, kIoLimitMs));
    EXPECT_EQ(received, all);
    EXPECT_EQ(line->bytesAvailable(), 0);
    line->setEnabled(false);
    EXPECT_EQ(fake->readBufferLimit(), 64 * 1024);
}

// A stream is told of in batches, as a UART's receive FIFO interrupts at its trigger level, not a
// wake-up per character; the first character of a stream is told of without waiting for a batch
// (with what else has crossed by the next whole millisecond), so the moment a sender starts is
// seen. At 9600 baud a batch is 8 characters (under 10 ms).
TEST_F(LineRateDeviceTest, AStreamIsToldOfInBatchesAndItsFirstCharacterAlone) {
    line->setEnabled(true);
    openAt(9600);
    EXPECT_EQ(line->batchCharacters(), 8);
    QList<qint64> told;
    QObject::connect(line.get(), &SerialDevice::readyRead, [&] {
        QByteArray block(int(line->bytesAvailable()), '\0');
        const qint64 n = line->read(block.data(), block.size());
        told.append(n);
        received.append(block.left(int(qMax<qint64>(0, n))));
    });
    const QByteArray all = Pattern(160);
    fake->feed(all);
    ASSERT_TRUE(RunEventsUntil([&] { return received.size() >= all.size(); }, kIoLimitMs));
    EXPECT_EQ(received, all);
    ASSERT_FALSE(told.isEmpty());
    EXPECT_LT(told.first(), line->batchCharacters()) << "the first character waits for no batch";
    EXPECT_LE(told.size(), 1 + 160 / 8 + 2) << "a wake-up per batch, not per character";

    line->setBaudRate(300);
    EXPECT_EQ(line->batchCharacters(), 1) << "no batch longer than 10 ms of the line";
}

// Ports that share a ticker are paced as with timers of their own, and a ticker that goes while
// they wait hands them back to their own timers: nothing stalls.
TEST(LineTickerTest, PortsSharingATickerArePacedAndOutliveIt) {
    auto ticker = std::make_unique<LineTicker>();
    std::vector<FakeSerialDevice*> fakes;
    std::vector<std::unique_ptr<LineRateDevice>> lines;
    std::vector<QByteArray> received(3);
    for (int i = 0; i < 3; ++i) {
        auto owned = std::make_unique<FakeSerialDevice>();
        fakes.push_back(owned.get());
        lines.push_back(std::make_unique<LineRateDevice>(std::move(owned)));
        LineRateDevice* line = lines.back().get();
        line->setEnabled(true);
        line->setTicker(ticker.get());
        ASSERT_TRUE(line->open(QStringLiteral("/dev/pts/9")));
        line->setBaudRate(115200);
        QObject::connect(line, &SerialDevice::readyRead, [line, &received, i] {
            QByteArray block(int(line->bytesAvailable()), '\0');
            const qint64 n = line->read(block.data(), block.size());
            received[size_t(i)].append(block.left(int(qMax<qint64>(0, n))));
        });
    }
    const QByteArray all = Pattern(3000);
    for (int i = 0; i < 3; ++i) {
        fakes[size_t(i)]->feed(all.left(200));
        lines[size_t(i)]->write(all.left(500));
    }
    const auto inputIs = [&](int size) {
        return std::all_of(received.cbegin(), received.cend(),
                           [size](const QByteArray& r) { return r.size() >= size; });
    };
    ASSERT_TRUE(RunEventsUntil([&] { return inputIs(200); }, kIoLimitMs));
    ticker.reset(); // while output is still being paced
    for (int i = 0; i < 3; ++i)
        fakes[size_t(i)]->feed(all.mid(200));
    ASSERT_TRUE(RunEventsUntil([&] { return inputIs(all.size()); }, kIoLimitMs));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(received[size_t(i)], all);
        ASSERT_TRUE(
            RunEventsUntil([&] { return fakes[size_t(i)]->written().size() >= 500; }, kIoLimitMs));
        EXPECT_EQ(fakes[size_t(i)]->written(), all.left(500));
    }
}

// The frame the control set paces the line even where the device refused it (a pty keeps 8 data
// bits and no parity): 7E2 is 11 bits a character, 8N1 10.
TEST_F(LineRateDeviceTest, PacesByTheFrameTheControlSet) {
    fake->behaveLikePty();
    line->setEnabled(true);
    openAt(115200);
    EXPECT_FALSE(line->setDataBits(7));
    EXPECT_FALSE(line->setParity(SerialParity::Even));
    EXPECT_TRUE(line->setStopBits(2));
    EXPECT_EQ(fake->dataBits, 8);
    EXPECT_EQ(line->inputHeldBytes(), 10472 * 20 / 1000);
    EXPECT_EQ(fake->readBufferLimit(), line->inputHeldBytes()) << "a new frame applies at once";
}

// Enabled while closed, pacing begins at the next open; a device whose line paces itself (a real
// UART) is never paced.
TEST_F(LineRateDeviceTest, PacesOnlyAnOpenLineWithoutAUart) {
    line->setEnabled(true);
    EXPECT_FALSE(line->isPacing()) << "closed";
    openAt(9600);
    EXPECT_TRUE(line->isPacing());
    line->close();
    EXPECT_FALSE(line->isPacing());

    fake->setPacesItself(true);
    openAt(9600);
    EXPECT_FALSE(line->isPacing());
    EXPECT_EQ(line->write(Pattern(100)), 100);
    EXPECT_EQ(fake->written(), Pattern(100)) << "a UART's writes go through at once";
    EXPECT_FALSE(line->queuesOutput()) << "as the device says";
    EXPECT_EQ(fake->readBufferLimit(), 64 * 1024);
    fake->feed("x");
    EXPECT_EQ(line->bytesAvailable(), 1);
}

// Turned off while bytes wait, the queue goes on to the device at once and in order, and input
// held back is there to read.
TEST_F(LineRateDeviceTest, TurningOffHandsEverythingOn) {
    line->setEnabled(true);
    openAt(1200);
    QSignalSpy ready(line.get(), &SerialDevice::readyRead);
    line->write(Pattern(300));
    fake->feed(Pattern(100, 5000));
    line->setEnabled(false);
    EXPECT_EQ(fake->written(), Pattern(300));
    EXPECT_EQ(line->bytesQueued(), 0);
    EXPECT_EQ(line->bytesAvailable(), 100);
    EXPECT_GE(ready.count(), 1);
    line->write("next");
    EXPECT_EQ(fake->written(), Pattern(300) + "next");
}

// Closing drops what waits, as a device drops its output queue; a lost device is told once, and
// nothing is written to it afterwards.
TEST_F(LineRateDeviceTest, CloseAndLossDropTheQueue) {
    line->setEnabled(true);
    openAt(1200);
    line->write(Pattern(300));
    line->close();
    EXPECT_EQ(line->bytesQueued(), 0);
    openAt(1200);
    EXPECT_TRUE(line->isPacing());
    EXPECT_EQ(line->bytesQueued(), 0);

    QSignalSpy lost(line.get(), &SerialDevice::lost);
    line->write(Pattern(300));
    fake->vanish(QStringLiteral("Input/output error"));
    ASSERT_EQ(lost.count(), 1);
    EXPECT_EQ(lost.at(0).at(0).toString(), QStringLiteral("Input/output error"));
    EXPECT_FALSE(line->isPacing());
    EXPECT_EQ(line->bytesQueued(), 0);
    RunEventsUntil([] { return false; }, 50);
    EXPECT_TRUE(fake->written().isEmpty());
    EXPECT_TRUE(fake->log().contains(QStringLiteral("LOST")));
}

// A purge drops this side of the line: the pacing queue, and what has come off the line unread
// (the port object counts it). What the sender has not sent yet keeps coming, right after the
// bytes dropped.
TEST_F(LineRateDeviceTest, PurgeDropsThisSideOfTheLineOnly) {
    auto owned = std::make_unique<FakeSerialDevice>();
    fake = owned.get();
    ListeningTap tap; // outlives the port, which tells it of the close
    CommPort comm(std::move(owned), [](int) { return QStringLiteral("/dev/pts/9"); });
    comm.setTap(&tap);
    comm.SetEmulateLineRate(true);
    comm.SetBaudrate(9600);
    ASSERT_TRUE(comm.Open());
    ASSERT_TRUE(comm.PacesLine());

    QByteArray read;
    const auto readAll = [&] {
        QByteArray block(int(comm.InQueCount()), '\0');
        read.append(block.left(int(qMax<qint64>(0, comm.ReadBuf(block.data(), block.size())))));
    };
    const qint64 total = 600;
    const QByteArray all = Pattern(int(total));
    fake->feed(all);
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            readAll();
            return read.size() >= 100;
        },
        kIoLimitMs));
    comm.WriteText(Pattern(500));
    // Whatever came off the line since the last read waits unread.
    RunEventsUntil([&] { return comm.InQueCount() > 0; }, 100);
    comm.PurgeReadWrite();
    ASSERT_EQ(tap.purged.size(), 1);
    const qint64 before = read.size();
    const qint64 dropped = tap.purged.first();
    EXPECT_EQ(fake->purges(), 0) << "the sender's bytes not yet sent are not the port's to drop";
    EXPECT_EQ(comm.OutQueCount(), 0);

    QObject::connect(&comm, &CommPort::RxChar, [&](int) { readAll(); });
    ASSERT_TRUE(RunEventsUntil([&] { return read.size() + dropped >= total; }, kIoLimitMs));
    EXPECT_EQ(read.size() + dropped, total);
    EXPECT_EQ(read.left(before), all.left(before));
    EXPECT_EQ(read.mid(before), all.mid(before + dropped));
    // The recorder saw what came off the line: the dropped bytes the port had taken already too.
    const qint64 seenDropped = tap.received.size() - (total - dropped);
    EXPECT_GE(seenDropped, 0);
    EXPECT_LE(seenDropped, dropped);
    EXPECT_EQ(tap.received, all.left(before + seenDropped) + all.mid(before + dropped));
    EXPECT_LT(fake->written().size(), 500) << "the queue purged never went out whole";
}

// ---- over a pty ----

class LineRatePtyTest : public ::testing::Test {
protected:
    LineRatePtyTest() {
        auto owned = std::make_unique<PosixSerialDevice>();
        device = owned.get();
        comm =
            std::make_unique<CommPort>(std::move(owned), [this](int) { return pty.slavePath(); });
        comm->SetPortNum(7);
        comm->setTap(&tap);
    }
    ~LineRatePtyTest() override { comm.reset(); }

    void SetUp() override { ASSERT_TRUE(pty.isValid()); }

    void collectReceived() {
        QObject::connect(comm.get(), &CommPort::RxChar, [this](int count) {
            QByteArray block(count, '\0');
            const qint64 n = comm->ReadBuf(block.data(), count);
            received.append(block.left(int(qMax<qint64>(0, n))));
        });
    }

    // Bytes in the system's input queue of the slave: written by the host, not taken yet.
    qint64 kernelInput() const {
        int waiting = 0;
        return ::ioctl(pty.slaveFd(), FIONREAD, &waiting) == 0 ? waiting : -1;
    }

    PtyPair pty;
    PosixSerialDevice* device = nullptr;
    ListeningTap tap;
    std::unique_ptr<CommPort> comm;
    QByteArray received;
};

// Both ways over a pty with the line paced: every byte arrives, in order, and the recorder sees
// what came off the emulated line.
TEST_F(LineRatePtyTest, BytesCrossBothWaysWhole) {
    comm->SetEmulateLineRate(true);
    comm->SetBaudrate(115200);
    ASSERT_TRUE(comm->Open()) << comm->lastError().toStdString();
    EXPECT_TRUE(comm->PacesLine());
    EXPECT_TRUE(comm->QueuesOutput());
    EXPECT_EQ(device->readBufferLimit(), 230);

    // The writer keeps the queue short, as the punch does, waking at OutputDrained.
    const QByteArray out = Pattern(4000);
    qsizetype sent = 0;
    const auto writeMore = [&] {
        const qint64 room = qMin<qint64>(comm->WriteBufFree() - 1900, out.size() - sent);
        if (room > 0)
            sent += comm->WriteBuf(out.constData() + sent, room);
    };
    QObject::connect(comm.get(), &CommPort::OutputDrained, writeMore);
    writeMore();
    QByteArray atHost;
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            atHost += pty.readMaster(int(out.size() - atHost.size()), 1);
            return atHost.size() >= out.size();
        },
        kIoLimitMs));
    EXPECT_EQ(atHost, out);

    collectReceived();
    const QByteArray in = Pattern(3000, 777);
    ASSERT_TRUE(pty.writeMaster(in));
    ASSERT_TRUE(RunEventsUntil([&] { return received.size() >= in.size(); }, kIoLimitMs));
    EXPECT_EQ(received, in);
    EXPECT_EQ(tap.received, in);

    comm->SetEmulateLineRate(false);
    EXPECT_FALSE(comm->PacesLine());
    EXPECT_FALSE(comm->QueuesOutput()) << "a pty has no queue of its own";
    EXPECT_EQ(device->readBufferLimit(), PosixSerialDevice::kDefaultReadBufferLimit);
}

// The host writes far ahead: at 9600 baud its bytes stay in the pty, which holds it back as a
// cable would, and a DC3 of Kavro's counts none of them as under way -- they have not crossed.
TEST_F(LineRatePtyTest, TheHostBacksUpAndAHoldCountsOnlyWhatCrossed) {
    comm->SetEmulateLineRate(true);
    comm->SetBaudrate(9600);
    ASSERT_TRUE(comm->Open()) << comm->lastError().toStdString();
    collectReceived();
    ASSERT_TRUE(pty.writeMaster(Pattern(2000)));
    ASSERT_TRUE(RunEventsUntil([&] { return received.size() >= 10; }, kIoLimitMs));
    ASSERT_GT(kernelInput() + device->bytesAvailable(), 1000) << "still on the host's side";
    ASSERT_TRUE(comm->WriteChar(0x13));
    ASSERT_EQ(tap.underWayAtSignals.size(), 1);
    EXPECT_LE(tap.underWayAtSignals.first(), 10);

    // A megabyte cannot go into the pty while the line takes 960 bytes a second.
    const QByteArray mega(1024 * 1024, 'x');
    qint64 written = 0;
    RunEventsUntil(
        [&] {
            const ssize_t n =
                ::write(pty.masterFd(), mega.constData() + written, size_t(mega.size() - written));
            if (n > 0)
                written += n;
            return written >= mega.size();
        },
        500);
    EXPECT_LT(written, mega.size());
}
