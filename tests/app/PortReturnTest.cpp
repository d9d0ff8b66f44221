// A port whose device vanishes and returns: the program waits for it and opens it again, over a
// real pty reached through a link that [Ports] names (as a USB adapter is reached through its
// device name).

#include "app/SessionFixture.h"

#include "DncPort.h"

#include "device/port/CommPort.h"
#include "tape/ControlChars.h"

#include <QFile>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 20000; // limit for anything that waits on real I/O
constexpr int kQuietMs = 300;
constexpr int kPort = 151;

QByteArray ReadWire(DncPort& host) {
    QByteArray bytes;
    unsigned char buffer[4096];
    ssize_t n = 0;
    while ((n = host.readSome(buffer, sizeof buffer, kQuietMs)) > 0)
        bytes.append(reinterpret_cast<const char*>(buffer), n);
    return bytes;
}

bool WriteWire(DncPort& host, const QByteArray& bytes) {
    return host.writeSome(reinterpret_cast<const unsigned char*>(bytes.constData()),
                          size_t(bytes.size()), kQuietMs) == bytes.size();
}

class PortReturnSession : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        link = userFiles() + QStringLiteral("ttyLink");
        std::string error;
        ASSERT_TRUE(first.openPty(error)) << error;
        pointLinkAt(first);
        writeFile(settingsFile(), QStringLiteral("[Ports]\nCOM%1=%2\n[Kavro]\nCommPort=%1\n"
                                                 "BaudRate=115200\nHandshake=Xon/Xoff\n"
                                                 "DataBits=8\nParity=None\nStopBits=1\n"
                                                 "EndChar=#20\nFormatType=0\n")
                                      .arg(kPort)
                                      .arg(link)
                                      .toUtf8());
        start();
        ASSERT_EQ(portLabel(), QString::number(kPort));
    }

    void pointLinkAt(const DncPort& host) {
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(QString::fromStdString(host.slavePath()), link));
    }

    QString link;
    DncPort first;
    DncPort second;
};

} // namespace

// The pty goes away in the middle of a READ: the port label says the program waits. A new pty
// behind the same link is found and opened -- with the program memory kept, and without the
// READ starting again: no DC1 goes out and what the host sends is not taken in. READ then works
// on the new device.
TEST_F(PortReturnSession, ThePortOpensAgainWhenItsDeviceReturns) {
    click("ReadButton");
    EXPECT_EQ(ReadWire(first), QByteArray(1, char(ControlChar::DC1)));
    ASSERT_TRUE(WriteWire(first, "%\nG1 X1\n"));
    QTRY_COMPARE_WITH_TIMEOUT(programLines(), QStringList({"%", "G1 X1"}), kWaitMs);

    first.close();
    QTRY_VERIFY_WITH_TIMEOUT(!session->comm().Active(), kWaitMs);
    EXPECT_EQ(portLabel(), QStringLiteral("COM%1 lost, waiting for it to return").arg(kPort));
    EXPECT_EQ(statusLine(), portLabel()) << "the whole sentence, where there is room for it";
    EXPECT_TRUE(session->engine().isWaitingForPort());

    std::string error;
    ASSERT_TRUE(second.openPty(error)) << error;
    pointLinkAt(second);
    QTRY_VERIFY_WITH_TIMEOUT(session->comm().Active(), kWaitMs);
    EXPECT_EQ(portLabel(), QString::number(kPort));
    // The READ's outcome stays in view when the port's settings come back to the status line.
    EXPECT_TRUE(outcomeLine().startsWith(QStringLiteral("Last transfer: Received 2 lines, ")))
        << outcomeLine().toStdString();
    EXPECT_TRUE(outcomeLine().endsWith(QStringLiteral("ended by the port's loss, max overrun 0")))
        << outcomeLine().toStdString();
    EXPECT_EQ(session->comm().resolvedPath(), link);
    EXPECT_EQ(programLines(), QStringList({"%", "G1 X1"}));
    EXPECT_EQ(ReadWire(second), QByteArray()) << "READ does not start again by itself";
    ASSERT_TRUE(WriteWire(second, "G2 X2\n"));
    QTest::qWait(kQuietMs);
    EXPECT_EQ(programLines(), QStringList({"%", "G1 X1"}));

    click("ReadButton");
    EXPECT_EQ(outcomeLine(), QString()) << "until the next transfer";
    EXPECT_EQ(ReadWire(second), QByteArray(1, char(ControlChar::DC1)));
    ASSERT_TRUE(WriteWire(second, "%\nG3 X3\n"));
    QTRY_COMPARE_WITH_TIMEOUT(programLines(), QStringList({"%", "G3 X3"}), kWaitMs);
}

// A second open of a port that the program holds names the holder.
TEST_F(PortReturnSession, ASecondOpenOfTheSamePortNamesTheHolder) {
    ControlEngine other(SerialDevice::createSystemDevice(),
                        [this](int n) { return n == kPort ? link : QString(); });
    other.switchPort(kPort);
    EXPECT_FALSE(other.comm().Active());
    EXPECT_EQ(
        other.portLabel(),
        QStringLiteral("COM%1 (%2) is in use by process %3").arg(kPort).arg(link).arg(::getpid()));
}
