// The wire monitor offscreen: its model over a recording (rows as they come, rows the ring drops
// leaving from the top, pause, find, hex), the window's lamps, summary and log, and the panel's
// red alarm and summary after a transfer.

#include "device/port/CommPort.h"
#include "engine/ControlEngine.h"
#include "engine/TransferSummary.h"
#include "support/ControlEngineTestSeam.h"
#include "support/FakeSerialDevice.h"
#include "window/LedLamp.h"
#include "window/MainWindow.h"
#include "window/PanelBinding.h"
#include "window/WireEventModel.h"
#include "window/WireMonitorWindow.h"
#include "wire/WireRecorder.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

constexpr qint64 kStartUs = 1000000;

class WireModelTest : public ::testing::Test {
protected:
    WireModelTest() {
        recorder.setClock([this] { return now; });
        WireSetup setup;
        setup.transfer = WireSetup::Transfer::Read;
        recorder.beginTransfer(setup);
    }

    void receive(qint64 afterUs, const QByteArray& bytes) {
        now = kStartUs + afterUs;
        recorder.recordReceived(bytes.constData(), bytes.size());
    }
    QString cell(int row, int column) const {
        return model.data(model.index(row, column)).toString();
    }

    qint64 now = kStartUs;
    WireRecorder recorder;
    WireEventModel model{recorder};
};

} // namespace

TEST_F(WireModelTest, RowsComeAsEventsAreRecordedAndTheOpenOneGrows) {
    EXPECT_EQ(model.rowCount(), 0) << "nothing before the first refresh";
    receive(1500, "N10 G0");
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(model.refresh());
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(cell(0, WireEventModel::TextColumn),
              QStringLiteral("READ started (ASCII 9600 8N1 Xon/Xoff)"));
    EXPECT_EQ(cell(1, WireEventModel::TimeColumn), QStringLiteral("+1.500"));
    EXPECT_EQ(cell(1, WireEventModel::DirectionColumn), QStringLiteral("from host"));
    EXPECT_EQ(cell(1, WireEventModel::TextColumn), QStringLiteral("N10 G0"));
    EXPECT_TRUE(cell(1, WireEventModel::RawColumn).isEmpty()) << "hex on demand only";

    receive(2000, "1\r\nN20\r\n");
    EXPECT_TRUE(model.refresh());
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(changed.count(), 1) << "the open row grew";
    EXPECT_EQ(cell(1, WireEventModel::TextColumn), QStringLiteral("N10 G01<CR><LF>"));
    EXPECT_EQ(cell(2, WireEventModel::TextColumn), QStringLiteral("N20<CR><LF>"));
    EXPECT_FALSE(model.refresh()) << "nothing new";

    model.setHexShown(true);
    EXPECT_EQ(cell(2, WireEventModel::RawColumn), QStringLiteral("4E 32 30 0D 0A"));
    EXPECT_EQ(model.findRow(QStringLiteral("n20"), 2), 2) << "wraps round, any letter case";
    EXPECT_EQ(model.findRow(QStringLiteral("4E 31"), 2), 1) << "finds hex too";
    EXPECT_EQ(model.findRow(QStringLiteral("M30"), 0), -1);
}

// A small ring drops the oldest events: their rows leave from the top, and the view stays in step
// with the model's count.
TEST_F(WireModelTest, RowsTheRingDropsLeaveFromTheTop) {
    recorder.setMemoryLimit(4096);
    QTreeView view;
    view.setModel(&model);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    for (int i = 0; i < 400; ++i) {
        receive(1000 + i * 30000,
                QStringLiteral("N%1\r\n").arg(i, 4, 10, QLatin1Char('0')).toLatin1());
        if (i % 50 == 0)
            model.refresh();
    }
    model.refresh();
    EXPECT_GT(removed.count(), 0);
    const int rows = model.rowCount();
    ASSERT_GT(rows, 0);
    EXPECT_LT(rows, 400);
    EXPECT_EQ(cell(rows - 1, WireEventModel::TextColumn), QStringLiteral("N0399<CR><LF>"));
    EXPECT_EQ(model.row(0).startSeq, recorder.ring().firstSeq());
}

TEST_F(WireModelTest, PausedTakesNothingInAndClearForgetsTheRows) {
    receive(1000, "N1\n");
    model.refresh();
    model.setPaused(true);
    receive(2000, "N2\n");
    EXPECT_FALSE(model.refresh());
    EXPECT_EQ(model.rowCount(), 2);
    model.setPaused(false);
    EXPECT_TRUE(model.refresh());
    EXPECT_EQ(model.rowCount(), 3);
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    receive(3000, "N3\n");
    model.refresh();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(cell(0, WireEventModel::TextColumn), QStringLiteral("N3<LF>"));
    EXPECT_EQ(cell(0, WireEventModel::TimeColumn), QStringLiteral("+3.000"))
        << "still timed from READ";
}

namespace {

class MonitorWindowTest : public ::testing::Test {
protected:
    MonitorWindowTest() {
        auto device = std::make_unique<FakeSerialDevice>();
        fake = device.get();
        engine = std::make_unique<ControlEngine>(std::move(device),
                                                 [](int) { return QStringLiteral("/dev/fake"); });
        ControlEngineTestSeam::port(*engine).SetPortNumber(1);
    }
    LedLamp* lamp(const char* name) { return window->findChild<LedLamp*>(QLatin1String(name)); }

    FakeSerialDevice* fake = nullptr;
    std::unique_ptr<ControlEngine> engine;
    std::unique_ptr<WireMonitorWindow> window;
};

} // namespace

TEST_F(MonitorWindowTest, LampsShowTheModemInputsOrGreyWhenUnknown) {
    ControlEngineTestSeam::port(*engine).OpenPort();
    window = std::make_unique<WireMonitorWindow>(*engine);
    window->refresh();
    for (const char* name : {"CTSLamp", "DSRLamp", "DCDLamp", "RILamp"}) {
        ASSERT_NE(lamp(name), nullptr) << name;
        EXPECT_FALSE(lamp(name)->isKnown()) << name << ": no modem lines";
        EXPECT_EQ(lamp(name)->colour(), QColor::fromRgba(LedLamp::kUnknownColour));
    }
    fake->setModemInputs(ModemInputs{true, false, true, false});
    window->refresh();
    EXPECT_TRUE(lamp("CTSLamp")->isKnown());
    EXPECT_TRUE(lamp("CTSLamp")->isOn());
    EXPECT_FALSE(lamp("DSRLamp")->isOn());
    EXPECT_TRUE(lamp("DCDLamp")->isOn());
    EXPECT_FALSE(lamp("RILamp")->isOn());
    engine->comm().Close();
    window->refresh();
    EXPECT_FALSE(lamp("CTSLamp")->isKnown()) << "a closed port tells nothing";
}

// Counts say "1 byte" and "1 line", never "1 bytes".
TEST_F(MonitorWindowTest, SummaryCountsAreSingularForOne) {
    window = std::make_unique<WireMonitorWindow>(*engine);
    engine->read();
    fake->feed("\n");
    window->refresh();
    const QString summary = window->summaryText();
    EXPECT_TRUE(summary.contains(QStringLiteral("Received    1 byte, 1 line\n")))
        << summary.toStdString();
    EXPECT_FALSE(summary.contains(QStringLiteral(" 1 bytes"))) << summary.toStdString();
    EXPECT_FALSE(summary.contains(QStringLiteral(" 1 lines"))) << summary.toStdString();
    EXPECT_EQ(CountNoun(0, "byte", "bytes"), QStringLiteral("bytes"));
    EXPECT_EQ(CountNoun(1, "byte", "bytes"), QStringLiteral("byte"));
    EXPECT_EQ(CountNoun(2, "byte", "bytes"), QStringLiteral("bytes"));
}

// The summary follows the measurements; Find selects the row; Save writes the log; the window
// can be resized freely.
TEST_F(MonitorWindowTest, SummaryFindAndSave) {
    window = std::make_unique<WireMonitorWindow>(*engine);
    engine->read();
    fake->feed("N10 G01\r\n");
    engine->sendXoff();
    fake->feed(QByteArray(14, 'X'));
    engine->sendXon();
    window->refresh();
    const QString summary = window->summaryText();
    EXPECT_TRUE(summary.startsWith(QStringLiteral("READ  ASCII 1200 7E2 Xon/Xoff\nrunning, ")))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("Overrun     max 14 (limit 10), 1 over")))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("DC3: 14 after, never paused (over)")))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("Paused: silent for 91.660 ms")))
        << "1200 baud 7E2: 10 characters";

    auto* find = window->findChild<QLineEdit*>(QStringLiteral("FindText"));
    ASSERT_NE(find, nullptr);
    find->setText(QStringLiteral("Overrun"));
    ASSERT_TRUE(window->findNext());
    const int found = window->view()->currentIndex().row();
    EXPECT_EQ(window->model().rowText(found),
              QStringLiteral("Overrun: 14 characters after DC3 (limit 10)"));
    EXPECT_EQ(window->model().row(found).kind, WireRow::Kind::Alarm);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wire.log"));
    ASSERT_TRUE(window->saveLog(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    EXPECT_TRUE(log.contains("from host  N10 G01<CR><LF>")) << log.constData();
    EXPECT_TRUE(log.contains("alarm      Overrun: 14 characters after DC3 (limit 10)"));

    EXPECT_LT(window->minimumWidth(), window->maximumWidth()) << "resizable";
    EXPECT_TRUE(window->isWindow());
}

// The panel paints the alarm red until the next status text, and sums up each transfer.
TEST(PanelAlarm, IsRedUntilTheNextStatusTextAndTheTransferIsSummedUp) {
    ControlEngine control{std::make_unique<FakeSerialDevice>(),
                          [](int) { return QStringLiteral("/dev/x"); }};
    MainWindow form{control.programMemory()};
    ConnectPanel(form, control);
    auto* status = form.findChild<QLabel*>(QStringLiteral("Label11"));
    ASSERT_NE(status, nullptr);
    const QColor normal = status->palette().color(QPalette::WindowText);
    ControlEngineTestSeam::port(control).SetPortNumber(1);
    control.read();
    control.sendXoff();
    control.recorder().recordReceived("0123456789AB", 12);
    control.sendXon();
    EXPECT_EQ(status->text(), QStringLiteral("Overrun: 12 characters after DC3 (limit 10)"));
    EXPECT_TRUE(form.isStatusAlarmShown());
    EXPECT_NE(status->palette().color(QPalette::WindowText), normal);
    control.reset();
    EXPECT_FALSE(form.isStatusAlarmShown());
    EXPECT_EQ(status->palette().color(QPalette::WindowText), normal);
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Received 0 lines, 0 bytes in ")))
        << status->text().toStdString();
    EXPECT_TRUE(status->text().endsWith(QStringLiteral("ended by RESET, max overrun 12 (1 over the "
                                                       "limit)")))
        << status->text().toStdString();
}
