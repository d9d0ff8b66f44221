// What the port object records of a device, whatever the device: every block received as it
// comes (before the receiver reads it), every write, signals with the input already under way,
// the changes it makes to RTS and DTR, the modem inputs the device reports, and the port's life.

#include "device/port/CommPort.h"
#include "support/FakeSerialDevice.h"
#include "wire/WireRecorder.h"
#include "wire/WireText.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

class WireRecording : public ::testing::Test {
protected:
    WireRecording() {
        auto device = std::make_unique<FakeSerialDevice>();
        fake = device.get();
        comm = std::make_unique<CommPort>(std::move(device),
                                          [](int) { return QStringLiteral("/dev/ttyS0"); });
        recorder.setClock([this] { return now; });
        comm->setTap(&recorder);
        comm->SetPortNum(1);
    }

    // Every event recorded since `from`, as "<kind> <text>", e.g. "signal <DC3> 5".
    QStringList events(qint64 from = 0) const {
        QStringList list;
        const WireRing& ring = recorder.ring();
        for (qint64 seq = qMax(from, ring.firstSeq()); seq < ring.endSeq(); ++seq) {
            const WireEvent e = *ring.event(seq);
            QString entry = WireText::eventName(e) + QLatin1Char(' ') + WireText::eventText(e);
            if (e.kind == WireEventKind::Sent && e.has(WireFlag::Signal))
                entry += QStringLiteral(" under way %1").arg(e.aux);
            list << entry;
        }
        return list;
    }
    qint64 mark() const { return recorder.ring().endSeq(); }

    qint64 now = 5000;
    FakeSerialDevice* fake = nullptr;
    WireRecorder recorder; // outlives the port
    std::unique_ptr<CommPort> comm;
};

} // namespace

TEST_F(WireRecording, OpeningRecordsThePortItsLinesAndTheLackOfModemLines) {
    ASSERT_TRUE(comm->Open());
    EXPECT_EQ(events(), QStringList({"opened port opened: /dev/ttyS0", "rts RTS off", "dtr DTR off",
                                     "no-modem-lines the device has no modem lines: CTS, DSR, DCD "
                                     "and RI unknown"}));
    const qint64 from = mark();
    comm->Close();
    comm->Open();
    EXPECT_EQ(events(from).count(QStringLiteral("no-modem-lines the device has no modem lines: "
                                                "CTS, DSR, DCD and RI unknown")),
              1)
        << "once per opening";
    EXPECT_EQ(events(from).first(), QStringLiteral("closed port closed"));
}

TEST_F(WireRecording, BytesAreRecordedAsTheyComeAndWritesAsTheyGo) {
    ASSERT_TRUE(comm->Open());
    const qint64 from = mark();
    now = 6000;
    fake->feed("N10\r\n");
    EXPECT_EQ(events(from), QStringList({"received N10<CR><LF>"}))
        << "recorded when it came, not when it is read";
    EXPECT_EQ(recorder.ring().event(from)->timeUs, 6000);
    EXPECT_EQ(comm->InQueCount(), 5);
    char buffer[16];
    EXPECT_EQ(comm->ReadBuf(buffer, sizeof buffer), 5);
    EXPECT_EQ(QByteArray(buffer, 5), QByteArray("N10\r\n"));
    EXPECT_TRUE(comm->WriteText("%\r\n"));
    EXPECT_EQ(events(from).last(), QStringLiteral("sent %<CR><LF>"));
    EXPECT_EQ(fake->written(), QByteArray("%\r\n"));
}

// A signal notes how much input had reached the machine before it went out (the device's own
// buffer and the system's queue): the host sent those bytes before it.
TEST_F(WireRecording, SignalNotesTheInputUnderWay) {
    ASSERT_TRUE(comm->Open());
    fake->setPending(7);
    const qint64 from = mark();
    EXPECT_TRUE(comm->WriteChar(0x13));
    EXPECT_EQ(events(from), QStringList({"signal <DC3> under way 7"}));
    fake->setPending(0);
    fake->feed("ab");
    EXPECT_TRUE(comm->WriteChar(0x11));
    EXPECT_EQ(events(from).last(), QStringLiteral("signal <DC1> under way 0"))
        << "bytes that came are recorded before the signal, not under way";
}

TEST_F(WireRecording, LineChangesAreRecordedOnceRefusedOnesSaySo) {
    ASSERT_TRUE(comm->Open());
    qint64 from = mark();
    comm->SetRTS(true);
    comm->SetRTS(true);
    comm->SetDTR(true);
    comm->SetRTS(false);
    EXPECT_EQ(events(from), QStringList({"rts RTS on", "dtr DTR on", "rts RTS off"}));
    comm->Close();
    fake->behaveLikePty();
    comm->Open();
    from = mark();
    comm->SetRTS(true);
    EXPECT_EQ(events(from), QStringList({"rts RTS on (refused: the device has no such line)"}));
}

TEST_F(WireRecording, ModemInputsTheDeviceReportsAreRecorded) {
    fake->setModemInputs(ModemInputs{true, false, false, false});
    ASSERT_TRUE(comm->Open());
    EXPECT_EQ(events().last(), QStringLiteral("modem CTS on, DSR off, DCD off, RI off"));
    const qint64 from = mark();
    fake->setModemInputs(ModemInputs{false, true, true, false});
    fake->setModemInputs(ModemInputs{false, true, true, true});
    EXPECT_EQ(events(from), QStringList({"modem CTS off, DSR on, DCD on, RI off",
                                         "modem CTS off, DSR on, DCD on, RI on"}));
    EXPECT_EQ(comm->ModemInputsNow(), (ModemInputs{false, true, true, true}));
    comm->Close();
    EXPECT_FALSE(comm->ModemInputsNow());
}

TEST_F(WireRecording, PurgeAndLossAreRecorded) {
    ASSERT_TRUE(comm->Open());
    fake->feed("abc");
    fake->setPending(4);
    const qint64 from = mark();
    comm->PurgeReadWrite();
    EXPECT_EQ(comm->InQueCount(), 0);
    fake->setPending(0);
    fake->vanish(QStringLiteral("Input/output error"));
    EXPECT_EQ(events(from), QStringList({"purged pending input and output discarded (7 bytes of "
                                         "input)",
                                         "lost port lost: Input/output error"}));
}

// Off, nothing is recorded and the bytes pass as before.
TEST_F(WireRecording, OffRecordsNothing) {
    recorder.setEnabled(false);
    ASSERT_TRUE(comm->Open());
    fake->feed("N10\n");
    char buffer[8];
    EXPECT_EQ(comm->ReadBuf(buffer, sizeof buffer), 4);
    comm->WriteChar(0x13);
    EXPECT_EQ(recorder.ring().count(), 0);
    EXPECT_EQ(fake->written(), QByteArray("\x13"));
}
