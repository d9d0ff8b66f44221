#include "InputEvents.h"

#include "engine/ControlEngine.h"
#include "support/ControlEngineTestSeam.h"
#include "support/FakeSerialDevice.h"
#include "tape/ProgramMemory.h"
#include "window/ElidedLabel.h"
#include "window/MainWindow.h"
#include "window/PanelBinding.h"
#include "window/ProgramView.h"
#include "window/ToggleSwitch.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <functional>
#include <gtest/gtest.h>

namespace {

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

void RunEventsFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
}

void Tick(QTimer* timer) {
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}

// The panel over a control on a fake device, connected as the program connects them.
class MainFormTest : public ::testing::Test {
protected:
    MainFormTest() { ConnectPanel(form, control); }

    ControlEngine control{std::make_unique<FakeSerialDevice>(), [](int) { return QString(); }};
    ControlEngine& panel = control;
    MainWindow form{control.programMemory()};
    ProgramView* view = form.view();
    QLabel* editLabel = form.findChild<QLabel*>(QStringLiteral("Label1"));
    QTimer* editTimer = form.findChild<QTimer*>(QStringLiteral("EditTimer"));

    void addLines(int count) {
        for (int i = 0; i < count; ++i)
            panel.programMemory().appendLine(QStringLiteral("N%1 G01 X1").arg(i));
    }
};

TEST_F(MainFormTest, SetActiveLineOnEmptyMemoryAddsOneEmptyLine) {
    panel.setActiveLine(0);
    EXPECT_EQ(panel.programMemory().lines(), QStringList{QString()});
    EXPECT_EQ(panel.activeLine(), 0);
    panel.setActiveLine(5);
    EXPECT_EQ(panel.programMemory().lineCount(), 1);
    EXPECT_EQ(panel.activeLine(), 0);
}

TEST_F(MainFormTest, SetActiveLineClampsAndScrollsTheLineIntoView) {
    form.show();
    addLines(500);
    panel.setActiveLine(10000);
    EXPECT_EQ(panel.activeLine(), 499);
    const int page = view->visibleLineCount();
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 500 - page);
    EXPECT_EQ(view->firstVisibleLine(), 500 - page);
    panel.setActiveLine(-3);
    EXPECT_EQ(panel.activeLine(), 0);
    EXPECT_EQ(view->firstVisibleLine(), 0);
}

TEST_F(MainFormTest, LineSetBeforeTheWindowShowsIsInViewOnceShown) {
    addLines(500);
    panel.setActiveLine(400);
    form.show();
    RunEventsFor(20);
    const int first = view->firstVisibleLine();
    EXPECT_LE(first, 400);
    EXPECT_GT(first + view->visibleLineCount(), 400);
}

TEST_F(MainFormTest, SetActiveLineKeepsTheCaretColumn) {
    panel.programMemory().setLines({"N10 G01", "N20", "N30 G00 X5"});
    view->setCaretPosition(0, 5);
    panel.setActiveLine(2);
    EXPECT_EQ(view->caretColumn(), 5);
    panel.setActiveLine(1);
    EXPECT_EQ(view->caretColumn(), 3); // bounded by the shorter line
}

// Moving the active line runs nothing else: what is pending runs from the event loop afterwards,
// never inside an operation of the control.
TEST_F(MainFormTest, SetActiveLineRunsNoPendingEvents) {
    addLines(3);
    bool ran = false;
    QTimer::singleShot(0, &form, [&] { ran = true; });
    panel.setActiveLine(1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(panel.activeLine(), 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
}

TEST_F(MainFormTest, EditIndicatorBlinksWhileOnAndHidesWhenOff) {
    form.setEditIndicator(true);
    EXPECT_TRUE(editTimer->isActive());
    EXPECT_EQ(editTimer->interval(), 700);
    EXPECT_TRUE(editLabel->isHidden()); // the first tick shows it
    Tick(editTimer);
    EXPECT_FALSE(editLabel->isHidden());
    Tick(editTimer);
    EXPECT_TRUE(editLabel->isHidden());
    Tick(editTimer);
    EXPECT_TRUE(form.isEditIndicatorShown());

    form.setEditIndicator(true); // a running blink goes on unchanged
    EXPECT_TRUE(editTimer->isActive());
    EXPECT_TRUE(form.isEditIndicatorShown());

    form.setEditIndicator(false);
    EXPECT_FALSE(editTimer->isActive());
    EXPECT_TRUE(editLabel->isHidden());
    form.setEditIndicator(false);
    EXPECT_TRUE(editLabel->isHidden());
}

TEST_F(MainFormTest, ShowingStartsTheOneShotRedraw) {
    auto* fixDraw = form.findChild<QTimer*>(QStringLiteral("FixDrawTimer"));
    form.show();
    EXPECT_TRUE(fixDraw->isActive());
    Tick(fixDraw);
    EXPECT_FALSE(fixDraw->isActive()) << "the redraw runs once per showing";
}

// Many appended lines cost few paints, while the caret and the scroll bar follow each call.
TEST_F(MainFormTest, RepaintsAreCoalescedWhileTheViewFollowsEveryLine) {
    form.show();
    RunEventsFor(50);
    PaintCounter counter;
    view->viewport()->installEventFilter(&counter);
    const int page = view->visibleLineCount();
    constexpr int kLines = 3000;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kLines; ++i) {
        panel.programMemory().appendLine(QStringLiteral("N%1 G01 X12.5 Y-3.25 F1200").arg(i));
        panel.setActiveLine(i);
        ASSERT_EQ(view->caretLine(), i);
        ASSERT_EQ(view->verticalScrollBar()->maximum(), qMax(0, i + 1 - page));
        ASSERT_EQ(view->firstVisibleLine(), qMax(0, i + 1 - page));
    }
    const qint64 frames = clock.elapsed() / ProgramView::kFrameMs + 1;
    EXPECT_LE(counter.paints, frames + 1);
    EXPECT_LT(counter.paints, kLines / 10);
    RunEventsFor(3 * ProgramView::kFrameMs);
    EXPECT_GE(counter.paints, 1); // the last state is painted
}

// Each key reports what the operator asked for, and nothing else.
TEST_F(MainFormTest, EveryKeyReportsItsRequest) {
    QStringList asked;
    const auto record = [&asked](const char* what) {
        return [&asked, what] { asked.append(QLatin1String(what)); };
    };
    QObject::connect(&form, &MainWindow::readRequested, record("read"));
    QObject::connect(&form, &MainWindow::punchRequested, record("punch"));
    QObject::connect(&form, &MainWindow::resetRequested, record("reset"));
    QObject::connect(&form, &MainWindow::deleteRequested, record("delete"));
    QObject::connect(&form, &MainWindow::powerOffRequested, record("power off"));
    QObject::connect(&form, &MainWindow::testProgramRequested, record("test program"));
    QObject::connect(&form, &MainWindow::endCharacterRequested, record("end character"));
    QObject::connect(&form, &MainWindow::rtsRequested,
                     [&asked](bool on) { asked.append(on ? "rts on" : "rts off"); });
    QObject::connect(&form, &MainWindow::dtrRequested,
                     [&asked](bool on) { asked.append(on ? "dtr on" : "dtr off"); });
    QObject::connect(&form, &MainWindow::xonRequested, record("xon"));
    QObject::connect(&form, &MainWindow::xoffRequested, record("xoff"));
    QObject::connect(&form, &MainWindow::settingsChanged, record("settings"));
    QObject::connect(&form, &MainWindow::openFileRequested, record("open file"));
    const std::pair<const char*, const char*> keys[] = {
        {"ReadButton", "read"},        {"PunchButton", "punch"},     {"ResetButton", "reset"},
        {"DeleteButton", "delete"},    {"PowerButton", "power off"}, {"Button1", "test program"},
        {"CTSOn", "rts on"},           {"CTSOff", "rts off"},        {"XonButton", "xon"},
        {"XoffButton", "xoff"},        {"EndChar", "end character"}, {"DTROnButton", "dtr on"},
        {"DTROffButton", "dtr off"},   {"Switch1", "settings"},      {"Switch2", "settings"},
        {"SpeedButton2", "open file"},
    };
    // The power key would end nothing here: it only reports.
    for (const auto& [name, what] : keys) {
        SCOPED_TRACE(name);
        asked.clear();
        form.findChild<QAbstractButton*>(QLatin1String(name))->click();
        EXPECT_EQ(asked, QStringList{QLatin1String(what)});
    }
}

// The panel's lists, boxes and switches are the control's settings, at every change.
TEST_F(MainFormTest, ControlsBecomeTheControlsSettingsAtEveryChange) {
    const auto pick = [this](const char* list, const QString& entry) {
        auto* combo = form.findChild<QComboBox*>(QLatin1String(list));
        combo->setCurrentIndex(combo->findText(entry));
    };
    pick("BaudCombo", "38400");
    pick("ModeCombo", "CTS/RTS");
    pick("DataBitsCombo", "8");
    pick("ParityCombo", "Odd");
    pick("StopBitsCombo", "1");
    pick("EndCharCombo", "#4");
    pick("FormatCombo", "EIA");
    form.findChild<QAbstractButton*>("PercentCheckBox")->click();
    form.findChild<QCheckBox*>("CheckLinesCheckBox")->setChecked(true);
    form.findChild<QAbstractButton*>("Switch1")->click();
    ControlSettings expected;
    expected.baudRate = 38400;
    expected.handshake = Handshake::CtsRts;
    expected.dataBits = 8;
    expected.parity = Parity::Odd;
    expected.stopBits = 1;
    expected.endCharacter = EndCharacter::Eot;
    expected.formatType = 2;
    expected.secondPercent = true;
    expected.checkLines = true;
    expected.fastDripFeed = true;
    EXPECT_EQ(control.settings(), expected);
    EXPECT_EQ(control.dripFeedInterval(), ControlEngine::kFeedHoldFastIntervalMs);

    form.findChild<QAbstractButton*>("Switch2")->click();
    EXPECT_TRUE(control.isDripFeedTimerActive()) << "Drip Feed acts at once";
    form.findChild<QComboBox*>("BaudCombo")->setCurrentIndex(-1);
    EXPECT_EQ(control.settings().baudRate, std::nullopt);

    form.showSettings(ControlSettings{});
    ControlSettings shown;
    shown.baudRate = std::nullopt;
    shown.maxProgramBytes = 5 * ControlSettings::kMegabyte;
    form.applyTo(shown);
    EXPECT_EQ(shown.baudRate, 1200);
    EXPECT_EQ(shown.handshake, Handshake::XonXoff);
    EXPECT_EQ(shown.formatType, 0);
    EXPECT_TRUE(shown.dripFeed) << "stored settings leave the switches";
    EXPECT_EQ(shown.maxProgramBytes, 5 * ControlSettings::kMegabyte)
        << "a key without a control on the panel is the control's, not the panel's";
}

// What the control reports is painted on the panel.
TEST_F(MainFormTest, ThePanelShowsWhatTheControlReports) {
    control.setPortLabel("Cannot open COM3 No such file or directory");
    ControlEngineTestSeam::showStatus(control, "Recieving Data");
    ControlEngineTestSeam::showLamp(control, Lamp::Xon, false);
    ControlEngineTestSeam::addError(control, "0:N11");
    ControlEngineTestSeam::addError(control, "3:N30");
    EXPECT_EQ(form.findChild<QLabel*>("Label11")->text(), "Recieving Data");
    EXPECT_EQ(form.findChild<QLabel*>("Label10")->text(),
              "Cannot open COM3 No such file or directory");
    EXPECT_FALSE(form.isLampOn(Lamp::Xon));
    EXPECT_TRUE(form.isLampOn(Lamp::Cts));
    EXPECT_EQ(form.findChild<QPlainTextEdit*>("Memo2")->toPlainText(), "0:N11\n3:N30");
    // The line check's expected lines and counts, beside the errors.
    emit control.lineMismatch(0, "N11", "N10", true);
    emit control.lineMismatch(3, "N30", QString(), false);
    auto* expected = form.findChild<QPlainTextEdit*>("ExpectedList");
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(expected->toPlainText(), "N10\n(none)");
    emit control.lineCheckCounted(4, 3);
    EXPECT_EQ(form.findChild<QLabel*>("LineCheckCounts")->text(), "Cycles: 4, passed: 3");
    ControlEngineTestSeam::clearErrors(control);
    EXPECT_TRUE(form.findChild<QPlainTextEdit*>("Memo2")->toPlainText().isEmpty());
    EXPECT_TRUE(expected->toPlainText().isEmpty());

    auto* reference = form.findChild<QPlainTextEdit*>("Memo3");
    reference->setPlainText("%\nN10\n");
    EXPECT_EQ(control.referenceText(), (QStringList{"%", "N10"}))
        << "a line break at the very end starts no further line";
}

// The port list's change event: picking or code setting a different text, committing typed
// text, and double-clicking run it; each key typed does not.
TEST_F(MainFormTest, PortListChangeRunsOnPickCommitAndDoubleClick) {
    QStringList chosen;
    QObject::connect(&form, &MainWindow::portChosen,
                     [&](const QString& text) { chosen.append(text); });
    form.setPortEntries({QStringLiteral("1="), QStringLiteral("2=")});
    auto* list = form.findChild<QComboBox*>(QStringLiteral("CommPortCombo"));
    const auto& changes = chosen;
    EXPECT_EQ(changes.size(), 0);
    list->setCurrentIndex(1);
    EXPECT_EQ(chosen, QStringList{"2="});
    list->setCurrentIndex(1);
    EXPECT_EQ(changes.size(), 1);

    QLineEdit* edit = list->lineEdit();
    edit->selectAll();
    TypeText(edit, QStringLiteral("5"));
    EXPECT_EQ(form.portText(), QStringLiteral("5"));
    EXPECT_EQ(changes.size(), 1);
    PressKey(edit, Qt::Key_Return);
    EXPECT_EQ(chosen, (QStringList{"2=", "5"}));

    SendMouse(edit, QEvent::MouseButtonDblClick, {5, 5});
    EXPECT_EQ(changes.size(), 3);
}

// Typed text that names no entry leaves the port list without a selected entry, so POWER OFF
// does not store the entry that was selected before the typing.
TEST_F(MainFormTest, TypedPortTextLeavesNoEntrySelected) {
    form.setPortEntries({QStringLiteral("1="), QStringLiteral("2= ( /dev/ttyS1 )")});
    form.selectPortEntry(2);
    ASSERT_EQ(form.selectedPortEntry(), QStringLiteral("2= ( /dev/ttyS1 )"));

    QLineEdit* edit = form.findChild<QComboBox*>(QStringLiteral("CommPortCombo"))->lineEdit();
    edit->selectAll();
    TypeText(edit, QStringLiteral("5"));
    PressKey(edit, Qt::Key_Return);
    EXPECT_EQ(form.portText(), QStringLiteral("5"));
    EXPECT_EQ(form.selectedPortEntry(), std::nullopt);

    form.selectPortEntry(1);
    EXPECT_EQ(form.selectedPortEntry(), QStringLiteral("1="));
    form.selectPortEntry(9);
    EXPECT_EQ(form.selectedPortEntry(), std::nullopt) << "no entry has the number";
}

// A new scan of the ports replaces the entries under the operator's hands: the selected entry
// stays selected while the list holds it, typed text stays as typed (cursor and all), and
// neither counts as a choice of a port.
TEST_F(MainFormTest, NewPortEntriesKeepTheSelectionAndTypedText) {
    QStringList chosen;
    QObject::connect(&form, &MainWindow::portChosen,
                     [&](const QString& text) { chosen.append(text); });
    const QString usb0 = QStringLiteral("33= ( /dev/ttyUSB0 FT232R USB UART )");
    const QString usb1 = QStringLiteral("34= ( /dev/ttyUSB1 )");
    form.setPortEntries({QStringLiteral("1="), usb0});
    form.selectPortEntry(33);
    chosen.clear();

    form.updatePortEntries({QStringLiteral("1="), usb0, usb1}); // an adapter plugged in
    EXPECT_EQ(form.portEntries(), QStringList({"1=", usb0, usb1}));
    EXPECT_EQ(form.selectedPortEntry(), usb0);

    form.updatePortEntries({QStringLiteral("1="), usb1}); // the selected one pulled
    EXPECT_EQ(form.portEntries(), QStringList({"1=", usb1}));
    EXPECT_EQ(form.portText(), usb0) << "the text stays, naming no entry now";
    EXPECT_EQ(form.selectedPortEntry(), std::nullopt);
    form.updatePortEntries({QStringLiteral("1="), usb0, usb1}); // and back
    EXPECT_EQ(form.selectedPortEntry(), usb0);

    QLineEdit* edit = form.findChild<QComboBox*>(QStringLiteral("CommPortCombo"))->lineEdit();
    edit->selectAll();
    TypeText(edit, QStringLiteral("COM3"));
    edit->setCursorPosition(2);
    form.updatePortEntries({QStringLiteral("1=")});
    EXPECT_EQ(form.portText(), QStringLiteral("COM3"));
    EXPECT_EQ(edit->cursorPosition(), 2);
    EXPECT_TRUE(edit->isModified()) << "still being typed";
    EXPECT_EQ(form.selectedPortEntry(), std::nullopt);
    EXPECT_TRUE(chosen.isEmpty());

    // Typing goes on where it was, and Enter commits the whole text once.
    edit->setCursorPosition(4);
    TypeText(edit, QStringLiteral("3"));
    PressKey(edit, Qt::Key_Return);
    EXPECT_EQ(chosen, QStringList{"COM33"});
}

// The port list's drop-down reports that it opens, before it shows.
TEST_F(MainFormTest, OpeningThePortListIsReported) {
    form.show();
    auto* list = form.findChild<QComboBox*>(QStringLiteral("CommPortCombo"));
    int openings = 0;
    QObject::connect(&form, &MainWindow::portListOpening, [&] {
        ++openings;
        form.updatePortEntries({QStringLiteral("1="), QStringLiteral("2=")});
    });
    list->showPopup();
    EXPECT_EQ(openings, 1);
    EXPECT_EQ(list->count(), 2) << "the new entries are in the drop-down";
    EXPECT_TRUE(form.isPortListOpen());
    list->hidePopup();
}

// Texts longer than their label end in "..." and the whole text is the tooltip; text() and the
// control's own text stay whole. A text that fits has no tooltip.
TEST_F(MainFormTest, LongMessagesAreElidedWithTheWholeTextAsTooltip) {
    form.show();
    const QString longPort =
        QStringLiteral("Cannot open COM200 No such file or directory (the user needs the dialout "
                       "group)");
    const QString longStatus = QStringLiteral(
        "Com:200, Baud:115200, Databits:8, Stopbits:1, Parity:None, Flow:Xon/Xoff, Format:ASCII, "
        "and more than a line can hold");
    const struct {
        const char* label;
        std::function<void(const QString&)> set;
        QString text;
        bool elided;
    } cases[] = {
        {"Label10", [&](const QString& t) { control.setPortLabel(t); }, longPort, true},
        {"Label10", [&](const QString& t) { control.setPortLabel(t); }, QStringLiteral("33"),
         false},
        {"Label11", [&](const QString& t) { ControlEngineTestSeam::showStatus(control, t); },
         longStatus, true},
        {"Label11", [&](const QString& t) { ControlEngineTestSeam::showStatus(control, t); },
         QStringLiteral("---"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        c.set(c.text);
        auto* label = form.findChild<ElidedLabel*>(QLatin1String(c.label));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), c.text);
        EXPECT_EQ(label->isElided(), c.elided);
        EXPECT_EQ(label->toolTip(), c.elided ? c.text : QString());
        if (c.elided) {
            EXPECT_TRUE(label->shownText().endsWith(QChar(0x2026)))
                << label->shownText().toStdString();
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->shownText()), label->width());
        } else {
            EXPECT_EQ(label->shownText(), c.text);
        }
        EXPECT_LE(label->mapTo(&form, QPoint(label->width(), 0)).x(), form.width())
            << "the label ends inside the window";
    }
    EXPECT_EQ(control.portLabel(), QStringLiteral("33"));
}

// A transfer's outcome stays in view until the next transfer starts: in the status line, and
// below it once another text takes the status line.
TEST_F(MainFormTest, TheLastTransfersOutcomeStaysUntilTheNextTransfer) {
    auto* status = form.findChild<ElidedLabel*>(QStringLiteral("Label11"));
    auto* outcome = form.findChild<ElidedLabel*>(QStringLiteral("TransferOutcomeLabel"));
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->text(), QString());
    control.read();
    control.reset();
    const QString summary = control.transferSummary();
    ASSERT_TRUE(summary.contains(QLatin1String("ended by RESET"))) << summary.toStdString();
    EXPECT_EQ(status->text(), summary);
    EXPECT_EQ(outcome->text(), QString()) << "said once";
    EXPECT_EQ(form.transferOutcome(), summary);

    const QString others[] = {QStringLiteral("Com:1, Baud:9600, Databits:7"),
                              QStringLiteral("Loaded /tmp/get.nc: 12 lines")};
    for (const QString& text : others) {
        ControlEngineTestSeam::showStatus(control, text);
        EXPECT_EQ(status->text(), text);
        EXPECT_EQ(outcome->text(), QStringLiteral("Last transfer: ") + summary);
    }
    form.showStatusAlarm(QStringLiteral("Overrun: 12 characters after DC3 (limit 10)"));
    EXPECT_EQ(outcome->text(), QStringLiteral("Last transfer: ") + summary);

    control.read();
    EXPECT_EQ(outcome->text(), QString());
    EXPECT_EQ(form.transferOutcome(), QString());
}

// A port text too long for the port label is said in full in the status line too.
TEST_F(MainFormTest, APortMessageTooLongForItsLabelShowsInTheStatusLine) {
    form.show();
    auto* status = form.findChild<ElidedLabel*>(QStringLiteral("Label11"));
    const QString lost = QStringLiteral("COM7 lost, waiting for it to return");
    control.setPortLabel(lost);
    EXPECT_EQ(status->text(), lost);
    EXPECT_FALSE(status->isElided());
    ControlEngineTestSeam::showStatus(control, QStringLiteral("---"));
    control.setPortLabel(QStringLiteral("7"));
    EXPECT_EQ(status->text(), QStringLiteral("---")) << "a short one stays in its label";
}

// A port entry too long for the field shows its start (the port's number), and the whole
// entry in the tooltip.
TEST_F(MainFormTest, ALongPortEntryShowsItsStartAndTheWholeEntryInItsTooltip) {
    form.show();
    const QString longEntry =
        QStringLiteral("33=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    form.setPortEntries({QStringLiteral("1=/dev/ttyS0"), longEntry});
    auto* list = form.findChild<QComboBox*>(QStringLiteral("CommPortCombo"));
    list->setCurrentIndex(1);
    EXPECT_EQ(list->lineEdit()->cursorPosition(), 0);
    EXPECT_TRUE(list->toolTip().startsWith(longEntry)) << list->toolTip().toStdString();
    EXPECT_TRUE(list->toolTip().contains(QLatin1String("press Enter")));
    list->setCurrentIndex(0);
    EXPECT_FALSE(list->toolTip().contains(QLatin1String("/dev/ttyS0")));
}

// The status line takes the mouse (for its tooltip) but a right-click on it still opens the
// window menu, as anywhere on the top bar.
TEST_F(MainFormTest, ARightClickOnTheStatusLineOpensTheWindowMenu) {
    int requests = 0;
    QObject::connect(&form, &MainWindow::topBarContextMenuRequested, [&] { ++requests; });
    auto* status = form.findChild<QWidget*>(QStringLiteral("Label11"));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(3, 3),
                            status->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(status, &event);
    EXPECT_EQ(requests, 1);
}

TEST_F(MainFormTest, LoadFileBoxLoadsOnPickButNotOnSilentText) {
    QStringList loaded;
    QObject::connect(&form, &MainWindow::loadFileRequested,
                     [&](const QString& text) { loaded.append(text); });
    EXPECT_EQ(form.loadFileText(), QString());
    form.setLoadFileTextSilently(QStringLiteral("/tmp/picked.nc"));
    EXPECT_EQ(form.loadFileText(), QStringLiteral("/tmp/picked.nc"));
    EXPECT_TRUE(loaded.isEmpty());
    form.findChild<QComboBox*>(QStringLiteral("LoadFileCombo"))->setCurrentIndex(5);
    EXPECT_EQ(loaded, QStringList{"test.nc"});
}

// The (i) beside DELETE is the information key: clicking it tells what the port list's entries
// mean, as pointing at it does. It is the panel's only information key.
TEST_F(MainFormTest, TheVisibleInformationKeyExplainsThePortList) {
    form.show();
    auto* key = form.findChild<QAbstractButton*>(QStringLiteral("SpeedButton1"));
    ASSERT_NE(key, nullptr);
    auto* face = form.findChild<QLabel*>(QStringLiteral("Image1"));
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->parentWidget(), key) << "the sign is the key's face";
    EXPECT_FALSE(face->pixmap().isNull());
    EXPECT_TRUE(key->isVisible());
    const QWidget* deleteKey = form.findChild<QWidget*>(QStringLiteral("DeleteButton"));
    EXPECT_LT(key->geometry().right(), deleteKey->geometry().left()) << "beside DELETE";
    EXPECT_TRUE(key->toolTip().contains(QLatin1String("ttyUSB")));

    QToolTip::hideText();
    SendMouse(key, QEvent::MouseButtonPress, QPoint(8, 8));
    SendMouse(key, QEvent::MouseButtonRelease, QPoint(8, 8));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), key->toolTip());
    QToolTip::hideText();
}

TEST_F(MainFormTest, OpenKeyShowsTheHoverFace) {
    auto* face = form.findChild<QLabel*>(QStringLiteral("Image2"));
    const QImage black = form.findChild<QLabel*>(QStringLiteral("Image3"))->pixmap().toImage();
    const QImage white = form.findChild<QLabel*>(QStringLiteral("Image4"))->pixmap().toImage();
    ASSERT_NE(black, white);
    auto* key = form.findChild<QWidget*>(QStringLiteral("SpeedButton2"));
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(key, &enter);
    EXPECT_EQ(face->pixmap().toImage(), black);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(key, &leave);
    EXPECT_EQ(face->pixmap().toImage(), white);
}

// The menu key opens the window menu below itself, where no window manager lets the title bar's
// menu through; its tooltip names F2 for the wire monitor.
TEST_F(MainFormTest, TheMenuKeyOpensTheWindowMenu) {
    form.show();
    QList<QPoint> requests;
    QObject::connect(&form, &MainWindow::topBarContextMenuRequested,
                     [&](QPoint at) { requests.append(at); });
    auto* key = form.findChild<QAbstractButton*>(QStringLiteral("WindowMenuButton"));
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->isVisible());
    EXPECT_TRUE(key->toolTip().contains(QLatin1String("(F2)"))) << key->toolTip().toStdString();
    key->click();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.front(), key->mapToGlobal(QPoint(0, key->height())));
}

TEST_F(MainFormTest, SaveEntryAndTopBarMenuReachTheProgram) {
    int saves = 0;
    QObject::connect(&form, &MainWindow::saveRequested, [&] { ++saves; });
    view->saveAction()->trigger();
    EXPECT_EQ(saves, 1);

    QList<QPoint> menuRequests;
    QObject::connect(&form, &MainWindow::topBarContextMenuRequested,
                     [&](QPoint at) { menuRequests.append(at); });
    auto* box = form.findChild<QWidget*>(QStringLiteral("DTRAlwaysCheckBox"));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(3, 3), box->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(box, &event);
    ASSERT_EQ(menuRequests.size(), 1);
    EXPECT_EQ(menuRequests.front(), box->mapToGlobal(QPoint(3, 3)));
}

} // namespace
