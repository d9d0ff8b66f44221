// Waiting for a lost port: the window's control reopens the device of its port when it returns,
// at its path or by the USB serial number it had, and nothing that ran before starts again.

#include "device/port/CommPort.h"
#include "engine/ControlEngine.h"
#include "support/FakeSerialDevice.h"
#include "tape/ProgramMemory.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr int kAdapterPort = 33;

// A control on a fake device whose port COM33 is a file standing in for /dev/ttyUSB0 (it exists
// while the adapter is plugged in), waiting for a lost port, with a scan of the system's devices
// that the test fills.
class LostPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        adapterPath = folder.filePath(QStringLiteral("ttyUSB0"));
        plugIn();
        scanned = {{adapterPath, QStringLiteral("A9X4KQ")}, {QStringLiteral("/dev/ttyS0"), {}}};
        auto fake = std::make_unique<FakeSerialDevice>();
        device = fake.get();
        engine = std::make_unique<ControlEngine>(std::move(fake), [this](int n) {
            return n == kAdapterPort ? adapterPath : QStringLiteral("/dev/ttyS%1").arg(n - 1);
        });
        ControlSettings s;
        s.baudRate = 9600;
        s.dataBits = 8;
        s.stopBits = 1;
        s.parity = Parity::None;
        s.handshake = Handshake::XonXoff;
        s.endCharacter = EndCharacter::Dc4;
        s.ctsAlways = true;
        s.dtrAlways = true;
        engine->setSettings(s);
        engine->setWaitForLostPort(true, [this] {
            ++scans;
            return scanned;
        });
        engine->switchPort(kAdapterPort);
        ASSERT_TRUE(engine->comm().Active());
    }

    void plugIn(const QString& path = QString()) {
        QFile file(path.isEmpty() ? adapterPath : path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    void pullOut() {
        QFile::remove(adapterPath);
        scanned.removeIf([this](const SerialDeviceEntry& d) { return d.path == adapterPath; });
        device->vanish(QStringLiteral("Input/output error"));
    }
    void deliver() {
        for (int pass = 0; pass < 10; ++pass)
            QCoreApplication::processEvents();
    }

    QTemporaryDir folder;
    QString adapterPath;
    QList<SerialDeviceEntry> scanned;
    int scans = 0;
    FakeSerialDevice* device = nullptr;
    std::unique_ptr<ControlEngine> engine;
};

// A READ is running when the adapter is pulled: the port label says the control waits, the READ
// is over (as after RESET), and the program received so far stays. When the adapter is back at
// its path the port opens again with the panel's settings -- and nothing more: no DC1, and what
// the host sends now is not taken into the memory.
TEST_F(LostPortTest, ReturnAtItsPathReopensWithTheSettingsAndResumesNothing) {
    QList<EndReason> ended;
    QObject::connect(engine.get(), &ControlEngine::transferEnded,
                     [&](TransferKind, EndReason reason) { ended.append(reason); });
    QSignalSpy started(engine.get(), &ControlEngine::transferStarted);
    QSignalSpy returned(engine.get(), &ControlEngine::portReturned);
    engine->read();
    device->feed("%\nN10 G0 X1\n");
    deliver();
    ASSERT_EQ(engine->programMemory().lines(), QStringList({"%", "N10 G0 X1"}));
    ASSERT_TRUE(engine->isEditIndicatorOn());

    pullOut();
    EXPECT_EQ(engine->portLabel(), "COM33 lost, waiting for it to return");
    EXPECT_TRUE(engine->isWaitingForPort());
    EXPECT_TRUE(engine->isPortReturnTimerActive());
    EXPECT_EQ(ended, QList<EndReason>{EndReason::PortLost});
    EXPECT_EQ(engine->mode(), ControlMode::Stopped);
    EXPECT_FALSE(engine->isEditIndicatorOn());

    engine->checkLostPort(); // not back yet
    EXPECT_FALSE(engine->comm().Active());
    EXPECT_EQ(engine->portLabel(), "COM33 lost, waiting for it to return");

    plugIn();
    device->clearRecord();
    started.clear();
    engine->checkLostPort();
    ASSERT_TRUE(engine->comm().Active());
    EXPECT_EQ(device->openedPath(), adapterPath);
    EXPECT_EQ(engine->portLabel(), "33");
    EXPECT_FALSE(engine->isWaitingForPort());
    EXPECT_FALSE(engine->isPortReturnTimerActive());
    EXPECT_EQ(returned.size(), 1);
    EXPECT_EQ(device->baud, 9600);
    EXPECT_TRUE(device->rts) << "CTS/RTS Always On";
    EXPECT_TRUE(device->dtr) << "DTR/DSR Always On";
    EXPECT_EQ(device->written(), QByteArray()) << "no DC1: READ does not start again";
    EXPECT_TRUE(started.isEmpty());

    device->feed("N20 G0 X2\n");
    deliver();
    EXPECT_EQ(engine->programMemory().lines(), QStringList({"%", "N10 G0 X1"}));
    EXPECT_FALSE(engine->activeTransfer().has_value());
}

// Plugged into another socket the adapter gets another device name; its USB serial number tells
// it: that device opens, still as COM33. Another adapter does not.
TEST_F(LostPortTest, ReturnUnderAnotherNameIsFoundByTheSerialNumber) {
    pullOut();
    scanned.append({QStringLiteral("/dev/ttyUSB1"), QStringLiteral("OTHER1")});
    engine->checkLostPort();
    EXPECT_FALSE(engine->comm().Active());
    EXPECT_TRUE(engine->isWaitingForPort());

    scanned.append({QStringLiteral("/dev/ttyUSB2"), QStringLiteral("A9X4KQ")});
    engine->checkLostPort();
    ASSERT_TRUE(engine->comm().Active());
    EXPECT_EQ(device->openedPath(), QStringLiteral("/dev/ttyUSB2"));
    EXPECT_EQ(engine->portLabel(), "33");
    EXPECT_EQ(engine->portName(), "COM33");
}

// The device is back but cannot be opened yet (its permissions are being set): the control
// keeps waiting and the label keeps saying so; the next look opens it.
TEST_F(LostPortTest, ADeviceThatCannotBeOpenedYetIsTriedAgain) {
    pullOut();
    plugIn();
    device->failOpen(QStringLiteral("Permission denied"));
    engine->checkLostPort();
    EXPECT_FALSE(engine->comm().Active());
    EXPECT_TRUE(engine->isWaitingForPort());
    EXPECT_EQ(engine->portLabel(), "COM33 lost, waiting for it to return");

    device->failOpen(QString());
    engine->checkLostPort();
    EXPECT_TRUE(engine->comm().Active());
    EXPECT_EQ(engine->portLabel(), "33");
}

// A punch stops at the line after the loss and sends nothing once the device is back.
TEST_F(LostPortTest, APunchStopsAndDoesNotResume) {
    QStringList program;
    for (int i = 0; i < 50; ++i)
        program.append(QStringLiteral("N%1 G01 X1").arg(i));
    engine->programMemory().setLines(program);
    // The device holds its output, so the punch waits for room after the first lines.
    device->holdOutput();
    QStringList longProgram;
    for (const QString& line : program)
        longProgram.append(line.leftJustified(500, QLatin1Char(' ')).trimmed() +
                           QString(490, QLatin1Char('X')));
    engine->programMemory().setLines(longProgram);
    program = longProgram;
    QList<EndReason> ended;
    QObject::connect(engine.get(), &ControlEngine::transferEnded,
                     [&](TransferKind, EndReason reason) { ended.append(reason); });
    engine->startPunch();
    QTest::qWait(20);
    const QByteArray before = device->written();
    EXPECT_LE(before.count('\n'), 4);
    pullOut();
    EXPECT_FALSE(engine->isPunchRunning());
    EXPECT_EQ(ended, QList<EndReason>{EndReason::PortLost});
    device->holdOutput(false);

    plugIn();
    device->clearRecord();
    engine->checkLostPort();
    ASSERT_TRUE(engine->comm().Active());
    deliver();
    EXPECT_EQ(device->written(), QByteArray());
    EXPECT_EQ(engine->programMemory().lines(), program);
}

// Moving to another port ends the wait; the timer stops with it.
TEST_F(LostPortTest, SwitchingToAnotherPortEndsTheWait) {
    pullOut();
    ASSERT_TRUE(engine->isWaitingForPort());
    engine->switchPort(2);
    EXPECT_FALSE(engine->isWaitingForPort());
    EXPECT_FALSE(engine->isPortReturnTimerActive());
    plugIn();
    engine->checkLostPort();
    EXPECT_EQ(device->openedPath(), QStringLiteral("/dev/ttyS1"));
}

// Off (the default, as the command-line control has it), a lost port stays closed with the
// system's message, and no timer looks for it.
TEST(LostPortDefault, WithoutWaitingTheLostPortStaysClosed) {
    auto fake = std::make_unique<FakeSerialDevice>();
    FakeSerialDevice* device = fake.get();
    ControlEngine engine(std::move(fake),
                         [](int n) { return QStringLiteral("/dev/ttyS%1").arg(n - 1); });
    EXPECT_FALSE(engine.waitsForLostPort());
    engine.switchPort(1);
    device->vanish(QStringLiteral("Input/output error"));
    EXPECT_EQ(engine.portLabel(), "COM1 lost: Input/output error");
    EXPECT_FALSE(engine.isWaitingForPort());
    EXPECT_FALSE(engine.isPortReturnTimerActive());
    EXPECT_EQ(engine.mode(), ControlMode::Listening) << "the transfer state stays as it was";
}

} // namespace
