// The monitor's rows and the two log formats, from a recording of known events and times.

#include "wire/WireLogWriter.h"
#include "wire/WireRecorder.h"
#include "wire/WireRowBuilder.h"
#include "wire/WireText.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

constexpr qint64 kStartUs = 5000000;

class WireLog : public ::testing::Test {
protected:
    WireLog() {
        recorder.setClock([this] { return now; });
    }

    void begin(int tapeCode, WireSetup::Transfer transfer = WireSetup::Transfer::Read) {
        WireSetup setup;
        setup.transfer = transfer;
        setup.tapeCode = tapeCode;
        setup.baud = 9600;
        now = kStartUs;
        recorder.beginTransfer(setup);
    }
    void receive(qint64 afterUs, const QByteArray& bytes) {
        now = kStartUs + afterUs;
        recorder.recordReceived(bytes.constData(), bytes.size());
    }
    void signal(qint64 afterUs, char byte) {
        now = kStartUs + afterUs;
        recorder.recordSent(&byte, 1, true, 3);
    }
    void send(qint64 afterUs, const QByteArray& bytes) {
        now = kStartUs + afterUs;
        recorder.recordSent(bytes.constData(), bytes.size(), false);
    }

    // Each row as "time|direction|text|hex".
    QStringList rows() const {
        WireRowBuilder builder;
        const WireRing& ring = recorder.ring();
        for (qint64 seq = ring.firstSeq(); seq < ring.endSeq(); ++seq)
            builder.add(*ring.event(seq));
        QStringList list;
        for (const WireRow& row : builder.rows())
            list << WireText::rowTime(row) + QLatin1Char('|') + WireText::rowDirection(row) +
                        QLatin1Char('|') + WireText::rowText(ring, row) + QLatin1Char('|') +
                        WireText::rowHex(ring, row);
        return list;
    }

    QByteArray streamed(WireLogWriter::Format format) const {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        WireLogWriter writer(buffer, format);
        const WireRing& ring = recorder.ring();
        for (qint64 seq = ring.firstSeq(); seq < ring.endSeq(); ++seq)
            writer.add(ring, seq);
        writer.finish(ring);
        return buffer.data();
    }

    qint64 now = kStartUs;
    WireRecorder recorder;
};

} // namespace

// Bytes group into one row per line, up to a pause (20 ms at 9600 baud) or a turn of direction;
// signals are named by their raw bytes; a line change is a row of its own.
TEST_F(WireLog, RowsEndAtLineEndsPausesAndTurns) {
    begin(0);
    receive(1000, "N10 G0");
    receive(2000, "1\r\nN20");
    receive(30000, "\r\n"); // after 28 ms: a new row
    signal(30500, 0x13);
    signal(30600, 0x11);
    now = kStartUs + 31000;
    recorder.recordRts(true, true, 0);
    receive(31500, QByteArray("\x00\x7f\xe9\x85", 4));
    EXPECT_EQ(rows(),
              QStringList({"+0.000|note|READ started (ASCII 9600 8N1 Xon/Xoff)|",
                           "+1.000|from host|N10 G01<CR><LF>|4E 31 30 20 47 30 31 0D 0A",
                           "+2.000|from host|N20|4E 32 30", "+30.000|from host|<CR><LF>|0D 0A",
                           "+30.500|to host|<DC3><DC1>|13 11", "+31.000|line|RTS on|",
                           "+31.500|from host|<NUL><DEL>\u00e9<x85>|00 7F E9 85"}));
}

// ISO: shown without the parity bit, a byte that carried it underlined, one of odd parity as
// <!HH>. EIA: decoded; the raw 11h and 13h of the host are DC1 and DC3 while a punch runs.
TEST_F(WireLog, TapeCodesShowDecodedWithTheirMarks) {
    begin(1);
    receive(1000, QByteArray::fromHex("4EB1A00A31"));
    begin(2, WireSetup::Transfer::Punch);
    send(1000, QByteArray::fromHex("452080"));
    receive(2000, QByteArray::fromHex("130311"));
    const QStringList r = rows();
    ASSERT_EQ(r.size(), 6);
    EXPECT_EQ(r[1], QString::fromUtf8("+1.000|from host|N1\u0332 \u0332<LF>|4E B1 A0 0A"));
    EXPECT_EQ(r[2], QStringLiteral("+1.000|from host|<!31>|31"));
    EXPECT_EQ(r[4], QStringLiteral("+1.000|to host|N0<LF>|45 20 80"));
    EXPECT_EQ(r[5], QStringLiteral("+2.000|from host|<DC3><!03><DC1>|13 03 11"));
}

TEST_F(WireLog, LongRunsAreCutAndTheRingsLossIsShown) {
    begin(0);
    receive(1000, QByteArray(600, 'A'));
    const QStringList r = rows();
    ASSERT_EQ(r.size(), 4);
    EXPECT_EQ(r[1].section(QLatin1Char('|'), 2, 2).size(), WireRowBuilder::kMaxRowBytes);
    EXPECT_EQ(r[3].section(QLatin1Char('|'), 2, 2).size(), 600 - 2 * WireRowBuilder::kMaxRowBytes);

    WireRowBuilder builder;
    builder.add(*recorder.ring().event(1));
    const WireRow row = builder.rows().back();
    recorder.setMemoryLimit(4096); // empties the ring
    EXPECT_FALSE(WireText::rowHeld(recorder.ring(), row));
    EXPECT_TRUE(WireText::rowText(recorder.ring(), row).isEmpty());
}

TEST_F(WireLog, TextLogHasOneLinePerRow) {
    begin(2);
    receive(1500, QByteArray::fromHex("45208013"));
    signal(2250, 0x13);
    now = kStartUs + 3000;
    recorder.recordAlarm(QStringLiteral("Overrun: 14 characters after DC3 (limit 10)"));
    EXPECT_EQ(streamed(WireLogWriter::Format::Text),
              QByteArray("      +0.000  note       READ started (EIA 9600 8N1 Xon/Xoff)\n"
                         "      +1.500  from host  N0<LF> | 45 20 80\n"
                         "      +1.500  from host  3 | 13\n"
                         "      +2.250  to host    <DC3> | 13\n"
                         "      +3.000  alarm      Overrun: 14 characters after DC3 (limit 10)\n"));
}

TEST_F(WireLog, CsvHasOneLinePerEvent) {
    now = kStartUs - 100;
    recorder.recordOpened(QStringLiteral("/dev/ttyS0"));
    begin(0);
    receive(1500, "N1,\"x\"\r\n");
    signal(2250, 0x13);
    now = kStartUs + 3000;
    recorder.recordRts(false, false, 4);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WireLogWriter writer(buffer, WireLogWriter::Format::Csv);
    writer.writeHeader(QString());
    buffer.close();
    EXPECT_EQ(buffer.data() + streamed(WireLogWriter::Format::Csv),
              QByteArray("seq,time_us,since_transfer_us,event,bytes,hex,text,under_way\n"
                         "0,4999900,,opened,0,,\"port opened: /dev/ttyS0\",\n"
                         "1,5000000,0,transfer-start,0,,\"READ started (ASCII 9600 8N1 "
                         "Xon/Xoff)\",\n"
                         "2,5001500,1500,received,8,4E312C2278220D0A,\"N1,\"\"x\"\"<CR><LF>\",\n"
                         "3,5002250,2250,signal,1,13,\"<DC3>\",3\n"
                         "4,5003000,3000,rts,0,,\"RTS off (refused: the device has no such "
                         "line)\",4\n"));
}

// A text an event carries (a device path, the system's message, an alarm) may hold control
// characters: each log still has one line per row and per event, the characters named.
TEST_F(WireLog, ControlCharactersInAnEventsTextAreNamed) {
    now = kStartUs;
    recorder.recordOpened(QStringLiteral("/tmp/tty\nS0"));
    recorder.recordLost(QString::fromLatin1("Input\r\x7f\x85/output error"));
    recorder.recordAlarm(QStringLiteral("tab\there"));
    EXPECT_EQ(streamed(WireLogWriter::Format::Text),
              QByteArray("      +0.000  note       port opened: /tmp/tty<LF>S0\n"
                         "      +0.000  note       port lost: Input<CR><DEL><x85>/output error\n"
                         "      +0.000  alarm      tab<TAB>here\n"));
    EXPECT_EQ(streamed(WireLogWriter::Format::Csv),
              QByteArray("0,5000000,,opened,0,,\"port opened: /tmp/tty<LF>S0\",\n"
                         "1,5000000,,lost,0,,\"port lost: Input<CR><DEL><x85>/output error\",\n"
                         "2,5000000,,alarm,0,,\"tab<TAB>here\",\n"));
}

TEST_F(WireLog, FormatFollowsTheNameAndTheRingIsWrittenWhole) {
    EXPECT_EQ(WireLogWriter::formatFor(QStringLiteral("trace.CSV")), WireLogWriter::Format::Csv);
    EXPECT_EQ(WireLogWriter::formatFor(QStringLiteral("trace.log")), WireLogWriter::Format::Text);
    begin(0);
    receive(1000, "N1\n");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wire.csv"));
    QString error;
    ASSERT_TRUE(WireLogWriter::write(recorder.ring(), path, &error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4); // header, two events, the empty end
    EXPECT_TRUE(lines[2].startsWith("1,5001000,1000,received,3,4E310A,"));
    EXPECT_FALSE(
        WireLogWriter::write(recorder.ring(), dir.filePath(QStringLiteral("no/such.csv")), &error));
    EXPECT_FALSE(error.isEmpty());
}

// A TransferStarted event carries its setup as encode() wrote it; bytes that no setup gives, or
// a frame no line has (its character time would overflow), read as no setup.
TEST(WireSetup, DecodesWhatEncodeMadeAndNoImpossibleFrame) {
    WireSetup setup;
    setup.transfer = WireSetup::Transfer::Read;
    setup.tapeCode = 2;
    setup.flow = WireSetup::Flow::RtsCts;
    setup.baud = 115200;
    setup.dataBits = 7;
    setup.parity = 'E';
    setup.stopBits = 2;
    setup.overrunLimit = 25;
    EXPECT_EQ(WireSetup::decode(setup.encode()), setup);
    const std::function<void(WireSetup&)> impossible[] = {
        [](WireSetup& s) { s.dataBits = 4; },
        [](WireSetup& s) { s.dataBits = std::numeric_limits<int>::max(); },
        [](WireSetup& s) { s.stopBits = 0; },
        [](WireSetup& s) { s.stopBits = std::numeric_limits<int>::max(); },
        [](WireSetup& s) { s.baud = -1; },
        [](WireSetup& s) { s.parity = 'M'; },
    };
    for (const auto& change : impossible) {
        WireSetup bad = setup;
        change(bad);
        EXPECT_EQ(WireSetup::decode(bad.encode()), std::nullopt);
    }
    EXPECT_EQ(WireSetup::decode("\x01\x01"), std::nullopt);
}
