// The port object and the serial device on a real pty; the test plays the host on the master.

#include "device/port/CommPort.h"
#include "device/serial/LineSpeed.h"
#include "device/serial/PosixSerialDevice.h"
#include "support/PtyPair.h"
#include "wire/WireRecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <climits>
#include <gtest/gtest.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kIoLimitMs = 10000; // generous: only bounds a wait for real I/O

const QString kBusy = QStringLiteral("Device or resource busy");
const QString kIoError = QStringLiteral("Input/output error");

// Bytes whose order shows: every value, in a sequence that does not repeat every 256 bytes.
QByteArray Pattern(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i + i / 251) & 0xff);
    return bytes;
}

// The port_holder program on a device: another process that opens it and keeps it open until
// its standard input closes or it is killed.
class HolderProcess {
public:
    // legacy: it holds the device as a program that locks only the name it was given.
    explicit HolderProcess(const QString& devicePath, bool legacy = false) {
        m_process.start(QStringLiteral(KAVRO_PORT_HOLDER),
                        legacy ? QStringList{QStringLiteral("--legacy"), devicePath}
                               : QStringList{devicePath});
    }
    ~HolderProcess() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(kIoLimitMs))
            kill();
    }

    // What it printed after its open: "open" or "failed <holder's process id> <message>".
    QString firstLine() {
        while (!m_process.canReadLine() && m_process.waitForReadyRead(kIoLimitMs)) {
        }
        return QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }
    qint64 processId() const { return m_process.processId(); }
    // Ends it at once (SIGKILL): it gets no chance to remove its lock file.
    void kill() {
        m_process.kill();
        m_process.waitForFinished(kIoLimitMs);
    }

private:
    QProcess m_process;
};

class PtyPortTest : public ::testing::Test {
protected:
    PtyPortTest() {
        auto owned = std::make_unique<PosixSerialDevice>();
        device = owned.get();
        comm = std::make_unique<CommPort>(
            std::move(owned), [this](int n) { return n == 7 ? pty.slavePath() : QString(); });
        comm->SetPortNum(7);
        comm->setTap(&recorder);
    }
    ~PtyPortTest() override { comm.reset(); }

    void SetUp() override { ASSERT_TRUE(pty.isValid()); }

    // Appends what RxChar delivers to `received`.
    void collectReceived() {
        QObject::connect(comm.get(), &CommPort::RxChar, [this](int count) {
            QByteArray block(count, '\0');
            const qint64 n = comm->ReadBuf(block.data(), count);
            received.append(block.left(int(qMax<qint64>(0, n))));
        });
    }

    // Reads from the master while the event loop runs, until `count` bytes came.
    QByteArray readAtHost(int count) {
        QByteArray atHost;
        QElapsedTimer clock;
        clock.start();
        while (atHost.size() < count && clock.elapsed() < kIoLimitMs) {
            atHost += pty.readMaster(count - atHost.size(), 5);
            QCoreApplication::processEvents();
        }
        return atHost;
    }

    // Reads from the master while the event loop runs, until nothing more comes.
    QByteArray drainAtHost() {
        QByteArray atHost;
        for (int quiet = 0; quiet < 10;) {
            const QByteArray chunk = pty.readMaster(INT_MAX, 5);
            QCoreApplication::processEvents();
            atHost += chunk;
            quiet = chunk.isEmpty() ? quiet + 1 : 0;
        }
        return atHost;
    }

    PtyPair pty;
    PosixSerialDevice* device = nullptr;
    WireRecorder recorder; // what the port reports (attached to it)
    std::unique_ptr<CommPort> comm;
    QByteArray received;
};

TEST_F(PtyPortTest, BytesTravelBothWays) {
    ASSERT_TRUE(comm->Open()) << comm->lastError().toStdString();
    const QByteArray out("%\r\nN10 G0 X1\r\n\x13", 16);
    EXPECT_TRUE(comm->WriteText(out));
    EXPECT_EQ(pty.readMaster(out.size()), out);

    collectReceived();
    const QByteArray in = Pattern(256);
    ASSERT_TRUE(pty.writeMaster(in));
    QTRY_VERIFY_WITH_TIMEOUT(received.size() >= in.size(), kIoLimitMs);
    EXPECT_EQ(received, in);
}

TEST_F(PtyPortTest, LargeWriteReturnsWhenEveryByteIsTaken) {
    ASSERT_TRUE(comm->Open()) << comm->lastError().toStdString();
    const QByteArray out(3000, 'x');
    EXPECT_TRUE(comm->WriteText(out));
    EXPECT_EQ(comm->WriteBufFree(), 2048) << "a pty reports no output queue";
    EXPECT_EQ(pty.readMaster(out.size()).size(), out.size());
}

// ---- exclusive open ----

TEST_F(PtyPortTest, SecondOpenIsRefusedWithTheHoldersProcessId) {
    ASSERT_TRUE(comm->Open()) << comm->lastError().toStdString();
    PosixSerialDevice second;
    EXPECT_FALSE(second.open(pty.slavePath()));
    EXPECT_EQ(second.errorString(), kBusy);
    EXPECT_EQ(second.busyProcessId(), QCoreApplication::applicationPid());
    EXPECT_TRUE(comm->Active());
    EXPECT_TRUE(comm->WriteText("still open"));
    EXPECT_EQ(pty.readMaster(10), QByteArray("still open"));

    comm->Close();
    EXPECT_TRUE(second.open(pty.slavePath())) << "closing releases the device";
    EXPECT_EQ(second.busyProcessId(), 0);
}

TEST_F(PtyPortTest, DeviceHeldByAnotherProcessIsRefusedWithItsId) {
    HolderProcess holder(pty.slavePath());
    ASSERT_EQ(holder.firstLine(), QStringLiteral("open"));
    EXPECT_FALSE(comm->Open());
    EXPECT_EQ(comm->lastError(), kBusy);
    EXPECT_EQ(device->busyProcessId(), holder.processId());
}

TEST_F(PtyPortTest, AnotherProcessIsRefusedWhileThePortIsOpen) {
    ASSERT_TRUE(comm->Open()) << comm->lastError().toStdString();
    HolderProcess holder(pty.slavePath());
    EXPECT_EQ(holder.firstLine(),
              QStringLiteral("failed %1 %2").arg(QCoreApplication::applicationPid()).arg(kBusy));
}

// A program that died holding the device leaves its lock file behind; the next open takes it
// over, and closing removes it.
TEST_F(PtyPortTest, LockOfADeadProcessIsTakenOver) {
    const QString lockFile = PosixSerialDevice::lockFilePath(pty.slavePath());
    HolderProcess holder(pty.slavePath());
    ASSERT_EQ(holder.firstLine(), QStringLiteral("open"));
    holder.kill();
    ASSERT_TRUE(QFile::exists(lockFile)) << lockFile.toStdString();

    ASSERT_TRUE(comm->Open()) << comm->lastError().toStdString();
    EXPECT_EQ(device->busyProcessId(), 0);
    comm->Close();
    EXPECT_FALSE(QFile::exists(lockFile));
}

// Programs built on QSerialPort use the same lock file: each refuses a device the other holds.
TEST_F(PtyPortTest, QSerialPortAndThisDeviceExcludeEachOther) {
    QSerialPort other;
    other.setPortName(pty.slavePath());
    ASSERT_TRUE(other.open(QIODevice::ReadWrite)) << other.errorString().toStdString();
    EXPECT_FALSE(comm->Open());
    EXPECT_EQ(comm->lastError(), kBusy);
    EXPECT_EQ(device->busyProcessId(), QCoreApplication::applicationPid());
    other.close();

    ASSERT_TRUE(comm->Open()) << comm->lastError().toStdString();
    EXPECT_FALSE(other.open(QIODevice::ReadWrite));
}

// ---- one device, many names ----

namespace {

// The pty also by a link of its own, as [Ports] may name it (COM7=./ports/a).
class LinkedPty : public PtyPortTest {
protected:
    void SetUp() override {
        PtyPortTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        link = folder.filePath(QStringLiteral("ttyLink"));
        ASSERT_TRUE(QFile::link(pty.slavePath(), link));
    }
    QString name(bool byLink) const { return byLink ? link : pty.slavePath(); }

    QTemporaryDir folder;
    QString link;
};

} // namespace

// Another process holds the device by one name; an open by the other is refused and names it,
// whoever runs the test (root is not stopped by TIOCEXCL: the lock of the device stops it).
TEST_F(LinkedPty, TheDeviceIsInUseByEitherName) {
    for (const bool holderByLink : {true, false}) {
        SCOPED_TRACE(holderByLink ? "held by the link" : "held by the pty's name");
        HolderProcess holder(name(holderByLink));
        ASSERT_EQ(holder.firstLine(), QStringLiteral("open"));
        PosixSerialDevice second;
        EXPECT_FALSE(second.open(name(!holderByLink)));
        EXPECT_EQ(second.errorString(), kBusy);
        EXPECT_EQ(second.busyProcessId(), holder.processId());
    }
}

TEST_F(LinkedPty, ASecondOpenInThisProcessByAnotherNameIsRefused) {
    PosixSerialDevice first;
    ASSERT_TRUE(first.open(link)) << first.errorString().toStdString();
    PosixSerialDevice second;
    EXPECT_FALSE(second.open(pty.slavePath()));
    EXPECT_EQ(second.busyProcessId(), QCoreApplication::applicationPid());
}

// Opened by the link, the device holds the lock of the device itself, the one QSerialPort takes
// for its own path (LCK..pts_N) and the one QSerialPort takes for the link; a QSerialPort by
// either name finds it busy. Closing removes them all.
TEST_F(LinkedPty, LocksTheDeviceAndTheNamesQSerialPortLocks) {
    const QStringList files = PosixSerialDevice::lockFilePaths(link);
    ASSERT_EQ(files.size(), 3) << files.join(' ').toStdString();
    EXPECT_TRUE(files.at(0).contains(QStringLiteral("/LCK..device-")));
    EXPECT_EQ(files.at(1), PosixSerialDevice::lockFilePath(pty.slavePath()));
    EXPECT_EQ(files.at(2), PosixSerialDevice::lockFilePath(link));
    EXPECT_EQ(PosixSerialDevice::lockFilePaths(pty.slavePath()), files.mid(0, 2))
        << "the same device lock by the other name";

    PosixSerialDevice line;
    ASSERT_TRUE(line.open(link)) << line.errorString().toStdString();
    for (const QString& file : files)
        EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
    for (const bool byLink : {true, false}) {
        QSerialPort other;
        other.setPortName(name(byLink));
        EXPECT_FALSE(other.open(QIODevice::ReadWrite)) << name(byLink).toStdString();
    }
    line.close();
    for (const QString& file : files)
        EXPECT_FALSE(QFile::exists(file)) << file.toStdString();
}

// A program that locked only the name it was given (the link) and holds the device with TIOCEXCL
// is found by its lock file: an open by the pty's name is refused and names it. (A normal user's
// open is refused by TIOCEXCL, and findHolder() names the holder then; root's by the lock file.)
TEST_F(LinkedPty, AProgramThatLockedOnlyItsOwnNameIsNamed) {
    HolderProcess holder(link, true);
    ASSERT_EQ(holder.firstLine(), QStringLiteral("open"));
    EXPECT_EQ(SerialDeviceLock::findHolder(pty.slavePath()), holder.processId());
    PosixSerialDevice second;
    EXPECT_FALSE(second.open(pty.slavePath()));
    EXPECT_EQ(second.errorString(), kBusy);
    EXPECT_EQ(second.busyProcessId(), holder.processId());
}

TEST_F(PtyPortTest, OpenFailuresCarryTheSystemMessage) {
    PosixSerialDevice line;
    EXPECT_FALSE(line.open(QStringLiteral("/dev/ttyS-none-kavro")));
    EXPECT_EQ(line.errorString(), QStringLiteral("No such file or directory"));
    EXPECT_EQ(line.busyProcessId(), 0);
    EXPECT_FALSE(
        QFile::exists(PosixSerialDevice::lockFilePath(QStringLiteral("/dev/ttyS-none-kavro"))))
        << "a failed open leaves no lock behind";

    EXPECT_FALSE(line.open(QStringLiteral("/dev/null")));
    EXPECT_EQ(line.errorString(), QStringLiteral("Inappropriate ioctl for device"));
}

// ---- settings ----

// The line opens raw, without flow control; the stored rate and frame follow, each part on its
// own, so the parts a pty refuses (7 data bits, parity) leave the others in force.
TEST_F(PtyPortTest, OpenAppliesTheStoredSettingsTheDeviceTakes) {
    termios cooked{};
    ASSERT_EQ(::tcgetattr(pty.slaveFd(), &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO;
    cooked.c_iflag |= IXON | IXOFF | ICRNL;
    cooked.c_oflag |= OPOST;
    ASSERT_EQ(::tcsetattr(pty.slaveFd(), TCSANOW, &cooked), 0);

    PosixSerialDevice line;
    EXPECT_TRUE(line.setBaudRate(14400));
    EXPECT_TRUE(line.setStopBits(2));
    EXPECT_TRUE(line.setDataBits(7));
    EXPECT_TRUE(line.setParity(SerialParity::Even));
    EXPECT_FALSE(line.setRts(true)) << "no modem lines while closed";
    ASSERT_TRUE(line.open(pty.slavePath())) << line.errorString().toStdString();

    EXPECT_EQ(LineSpeed(pty.slaveFd()), 14400);
    termios now{};
    ASSERT_EQ(::tcgetattr(pty.slaveFd(), &now), 0);
    EXPECT_NE(now.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(now.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(now.c_cflag & PARENB, 0u);
    EXPECT_EQ(now.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(now.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(now.c_oflag & OPOST, 0u);
}

TEST_F(PtyPortTest, EveryRateOfTheProgramIsSetAndReadBack) {
    ASSERT_TRUE(comm->Open()) << comm->lastError().toStdString();
    for (qint32 baud : {1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200}) {
        EXPECT_TRUE(device->setBaudRate(baud)) << baud;
        EXPECT_EQ(LineSpeed(pty.slaveFd()), baud);
    }
    EXPECT_FALSE(device->setBaudRate(300));
    EXPECT_FALSE(device->setBaudRate(0));
    EXPECT_EQ(LineSpeed(pty.slaveFd()), 115200) << "a refused rate changes nothing";
}

// A pty has no modem lines and keeps 8 data bits and no parity: those requests fail and the line
// stays as it was; the port stays open and keeps working.
TEST_F(PtyPortTest, RefusedSettingsKeepThePortOpen) {
    ASSERT_TRUE(comm->Open()) << comm->lastError().toStdString();
    EXPECT_FALSE(device->setRts(true));
    EXPECT_FALSE(device->setDtr(true));
    EXPECT_FALSE(device->setDataBits(7));
    EXPECT_FALSE(device->setDataBits(9));
    EXPECT_FALSE(device->setParity(SerialParity::Even));
    EXPECT_FALSE(device->setStopBits(3));
    EXPECT_TRUE(device->setStopBits(2));
    EXPECT_TRUE(device->setBaudRate(115200));
    termios now{};
    ASSERT_EQ(::tcgetattr(pty.slaveFd(), &now), 0);
    EXPECT_EQ(now.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8 | CSTOPB));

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

// A pty has no modem lines and no output queue: the port records that once when it opens, and
// reports no modem inputs. Bytes the host sent that the device has not taken in yet are seen as
// pending in the system's queue.
TEST_F(PtyPortTest, PtyHasNoModemLinesAndNoOutputQueue) {
    ASSERT_TRUE(comm->Open()) << comm->lastError().toStdString();
    EXPECT_FALSE(device->modemInputs());
    EXPECT_FALSE(comm->ModemInputsNow());
    EXPECT_FALSE(device->queuesOutput());
    EXPECT_FALSE(comm->QueuesOutput());
    QSignalSpy changes(device, &SerialDevice::modemInputsChanged);
    int noLines = 0;
    const WireRing& ring = recorder.ring();
    for (qint64 seq = ring.firstSeq(); seq < ring.endSeq(); ++seq)
        noLines += ring.event(seq)->kind == WireEventKind::NoModemLines ? 1 : 0;
    EXPECT_EQ(noLines, 1);
    EXPECT_EQ(ring.event(ring.endSeq() - 1)->kind, WireEventKind::NoModemLines);

    ASSERT_TRUE(pty.writeMaster("N10\r\n"));
    // Without the event loop nothing takes them in: the system holds them.
    QElapsedTimer clock;
    clock.start();
    while (device->bytesPending() < 5 && clock.elapsed() < kIoLimitMs)
        ::usleep(200);
    EXPECT_EQ(device->bytesPending(), 5);
    QTRY_COMPARE_WITH_TIMEOUT(comm->InQueCount(), qint64(5), kIoLimitMs);
    EXPECT_EQ(device->bytesPending(), 0) << "taken in by the device";
    QTest::qWait(50);
    EXPECT_EQ(changes.count(), 0) << "nothing to poll";
}

// ---- reading and writing ----

// Nobody reads: the device takes no more than its limit, the kernel's buffers fill and the host's
// writes stop. Once the device is read, every byte arrives, in order.
TEST_F(PtyPortTest, HostIsHeldBackWhileNobodyReads) {
    constexpr qint64 kLimit = 1000;
    PosixSerialDevice line;
    line.setReadBufferLimit(kLimit);
    ASSERT_TRUE(line.open(pty.slavePath())) << line.errorString().toStdString();
    QSignalSpy ready(&line, &SerialDevice::readyRead);

    const QByteArray sent = Pattern(1024 * 1024);
    qint64 written = 0;
    const auto hostWrites = [&] {
        const ssize_t n =
            ::write(pty.masterFd(), sent.constData() + written, size_t(sent.size() - written));
        written += qMax<ssize_t>(0, n);
        return n > 0;
    };
    for (int idle = 0; idle < 10 && written < sent.size();) {
        idle = hostWrites() ? 0 : idle + 1;
        QTest::qWait(5);
    }
    ASSERT_LT(written, sent.size()) << "the kernel holds the host back";
    EXPECT_EQ(line.bytesAvailable(), kLimit);
    EXPECT_GE(ready.count(), 1);
    const int wakeUps = line.wakeUps();
    QTest::qWait(20);
    EXPECT_EQ(line.wakeUps(), wakeUps) << "a full buffer does not watch the line";

    QByteArray got;
    qint64 most = 0;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < sent.size() && line.isOpen() && clock.elapsed() < 6 * kIoLimitMs) {
        most = qMax(most, line.bytesAvailable());
        QByteArray block(int(kLimit), '\0');
        block.truncate(int(line.read(block.data(), block.size())));
        got += block;
        if (written < sent.size())
            hostWrites();
        QCoreApplication::processEvents();
    }
    EXPECT_LE(most, kLimit);
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size();
}

// A write never waits: what the kernel does not take waits in the device's queue and goes out
// from the event loop as the host reads, bytesWritten() telling each time the queue shrank.
// Later writes, also one from the event loop, queue behind it. Every byte arrives in order, and
// bytes from the host still come in meanwhile.
TEST_F(PtyPortTest, BytesWrittenWhileTheKernelIsFullArriveInOrder) {
    ASSERT_TRUE(comm->Open()) << comm->lastError().toStdString();
    QSignalSpy lost(comm.get(), &CommPort::DeviceLost);
    QSignalSpy drained(comm.get(), &CommPort::OutputDrained);
    collectReceived();

    const QByteArray bulk = Pattern(256 * 1024); // more than a pty holds while nobody reads it
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(device->write(bulk), bulk.size()) << "every byte is taken";
    EXPECT_LT(clock.elapsed(), 500) << "without waiting for the host";
    const qint64 queued = device->bytesQueued();
    ASSERT_GT(queued, 0) << "the kernel held only part of it";
    EXPECT_EQ(comm->WriteBufFree(), 0);
    EXPECT_EQ(device->write("second"), 6);
    // Queued behind the first (the kernel may have taken a little more meanwhile: a pty moves
    // its input on in a worker of its own); the order at the host shows it below.
    EXPECT_GT(device->bytesQueued(), 6);
    EXPECT_LE(device->bytesQueued(), queued + 6);

    const QByteArray fromHost("N10 G01 X1\r\n");
    ASSERT_TRUE(pty.writeMaster(fromHost));
    QMetaObject::invokeMethod(
        comm.get(), [this] { device->write(QByteArray(1, '\x11')); }, Qt::QueuedConnection);

    const QByteArray expected = bulk + "second" + '\x11';
    const QByteArray atHost = readAtHost(expected.size());
    EXPECT_TRUE(atHost == expected) << atHost.size() << " of " << expected.size();
    EXPECT_EQ(device->bytesQueued(), 0);
    EXPECT_GT(drained.count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(received.size() >= fromHost.size(), kIoLimitMs);
    EXPECT_EQ(received, fromHost);
    EXPECT_TRUE(comm->Active());
    EXPECT_EQ(lost.count(), 0);
}

// purge() drops what waits in both directions: queued output never goes out, buffered input is
// gone, and the port keeps working.
TEST_F(PtyPortTest, PurgeDropsBothQueues) {
    PosixSerialDevice line;
    ASSERT_TRUE(line.open(pty.slavePath())) << line.errorString().toStdString();
    ASSERT_EQ(line.write(QByteArray(256 * 1024, 'a')), 256 * 1024);
    const qint64 taken = 256 * 1024 - line.bytesQueued(); // what the kernel holds
    ASSERT_TRUE(pty.writeMaster("input"));
    QTRY_COMPARE_WITH_TIMEOUT(line.bytesAvailable(), qint64(5), kIoLimitMs);

    line.purge();
    EXPECT_EQ(line.bytesAvailable(), 0);
    EXPECT_EQ(line.bytesQueued(), 0);
    EXPECT_EQ(line.write("Z"), 1);
    const QByteArray atHost = drainAtHost();
    EXPECT_TRUE(atHost.endsWith('Z'));
    EXPECT_LE(atHost.size(), taken + 1) << "queued bytes went out after the purge";

    ASSERT_TRUE(pty.writeMaster("after"));
    QTRY_COMPARE_WITH_TIMEOUT(line.bytesAvailable(), qint64(5), kIoLimitMs);
    char buffer[8] = {};
    EXPECT_EQ(line.read(buffer, sizeof buffer), 5);
    EXPECT_EQ(QByteArray(buffer, 5), QByteArray("after"));
}

// ---- the device vanishes ----

// The master closes on an idle port (the read side finds the hang-up) or while output is queued
// (the write side may find it first): the port closes once, with the system's message, and
// nothing is watched afterwards.
class PtyHangUpTest : public PtyPortTest, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(OutputQueued, PtyHangUpTest, ::testing::Bool());

TEST_P(PtyHangUpTest, ClosingTheMasterClosesThePortOnceWithoutSpinning) {
    ASSERT_TRUE(comm->Open()) << comm->lastError().toStdString();
    QSignalSpy lost(comm.get(), &CommPort::DeviceLost);
    if (GetParam()) {
        ASSERT_EQ(device->write(QByteArray(256 * 1024, 'x')), 256 * 1024);
        ASSERT_GT(device->bytesQueued(), 0);
    }
    pty.closeMaster();
    ASSERT_TRUE(lost.wait(kIoLimitMs));
    EXPECT_FALSE(comm->Active());
    EXPECT_EQ(lost.at(0).at(0).toString(), kIoError);
    EXPECT_EQ(comm->lastError(), kIoError);
    EXPECT_EQ(device->bytesQueued(), 0);

    const int wakeUps = device->wakeUps();
    for (int i = 0; i < 50; ++i)
        QTest::qWait(2);
    EXPECT_EQ(lost.count(), 1);
    EXPECT_EQ(device->wakeUps(), wakeUps);
    EXPECT_FALSE(comm->WriteChar('x'));
}

// The event loop has not run since the hang-up: the write itself finds it, returns, and the loss
// is reported before the write returns.
TEST_F(PtyPortTest, WriteToAVanishedDeviceReturnsAndReportsTheLoss) {
    ASSERT_TRUE(comm->Open()) << comm->lastError().toStdString();
    QSignalSpy lost(comm.get(), &CommPort::DeviceLost);
    pty.closeMaster();
    EXPECT_FALSE(comm->WriteText(QByteArray(100, 'x')));
    ASSERT_EQ(lost.count(), 1);
    EXPECT_FALSE(comm->Active());
    EXPECT_EQ(lost.at(0).at(0).toString(), kIoError);
    EXPECT_EQ(comm->lastError(), kIoError);
    QTest::qWait(20);
    EXPECT_EQ(lost.count(), 1);
}

} // namespace
