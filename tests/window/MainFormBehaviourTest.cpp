#include "InputEvents.h"

#include "tape/ProgramMemory.h"
#include "window/ProgramView.h"
#include "window/TMainForm.h"
#include "window/ToggleSwitch.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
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

class MainFormTest : public ::testing::Test {
protected:
    TMainForm form;
    Panel& panel = form;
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

TEST_F(MainFormTest, SetActiveLineRunsPendingEvents) {
    addLines(3);
    bool ran = false;
    QTimer::singleShot(0, &form, [&] {
        ran = true;
        panel.programMemory().appendLine(QStringLiteral("added inside"));
    });
    panel.setActiveLine(1);
    EXPECT_TRUE(ran);
    EXPECT_EQ(panel.programMemory().lineCount(), 4);
    EXPECT_EQ(panel.activeLine(), 1);
}

TEST_F(MainFormTest, EditIndicatorBlinksWhileOnAndHidesWhenOff) {
    panel.setEditIndicator(true);
    EXPECT_TRUE(editTimer->isActive());
    EXPECT_EQ(editTimer->interval(), 700);
    EXPECT_TRUE(editLabel->isHidden()); // the first tick shows it
    Tick(editTimer);
    EXPECT_FALSE(editLabel->isHidden());
    Tick(editTimer);
    EXPECT_TRUE(editLabel->isHidden());
    Tick(editTimer);
    EXPECT_TRUE(form.isEditIndicatorShown());

    panel.setEditIndicator(true); // a running blink goes on unchanged
    EXPECT_TRUE(editTimer->isActive());
    EXPECT_TRUE(form.isEditIndicatorShown());

    panel.setEditIndicator(false);
    EXPECT_FALSE(editTimer->isActive());
    EXPECT_TRUE(editLabel->isHidden());
    panel.setEditIndicator(false);
    EXPECT_TRUE(editLabel->isHidden());
}

TEST_F(MainFormTest, ShowingStartsTheOneShotRedraw) {
    auto* fixDraw = form.findChild<QTimer*>(QStringLiteral("FixDrawTimer"));
    int redraws = 0;
    TMainForm::Handlers handlers;
    handlers.FixDrawTimerTimer = [&] { ++redraws; };
    form.setHandlers(handlers);
    form.show();
    EXPECT_TRUE(fixDraw->isActive());
    Tick(fixDraw);
    EXPECT_FALSE(fixDraw->isActive());
    EXPECT_EQ(redraws, 1);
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
        panel.repaintProgram();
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

TEST_F(MainFormTest, EveryEventCallsItsHook) {
    using Hook = std::function<void()> TMainForm::Handlers::*;
    const std::pair<const char*, Hook> buttons[] = {
        {"ReadButton", &TMainForm::Handlers::ReadButtonClick},
        {"PunchButton", &TMainForm::Handlers::PunchButtonClick},
        {"ResetButton", &TMainForm::Handlers::ResetButtonClick},
        {"DeleteButton", &TMainForm::Handlers::DeleteButtonClick},
        {"PowerButton", &TMainForm::Handlers::PowerButtonClick},
        {"Button1", &TMainForm::Handlers::Button1Click},
        {"CTSOn", &TMainForm::Handlers::CTSOnClick},
        {"CTSOff", &TMainForm::Handlers::CTSOffClick},
        {"XonButton", &TMainForm::Handlers::XonButtonClick},
        {"XoffButton", &TMainForm::Handlers::XoffButtonClick},
        {"EndChar", &TMainForm::Handlers::EndCharClick},
        {"DTROnButton", &TMainForm::Handlers::DTROnButtonClick},
        {"DTROffButton", &TMainForm::Handlers::DTROffButtonClick},
        {"Switch1", &TMainForm::Handlers::Switch1Switch},
        {"Switch2", &TMainForm::Handlers::Switch2Switch},
        {"SpeedButton2", &TMainForm::Handlers::SpeedButton2Click},
    };
    QStringList called;
    TMainForm::Handlers handlers;
    for (const auto& [name, hook] : buttons)
        handlers.*hook = [&called, name = QString::fromLatin1(name)] { called.append(name); };
    form.setHandlers(handlers);
    for (const auto& [name, hook] : buttons) {
        SCOPED_TRACE(name);
        called.clear();
        form.findChild<QAbstractButton*>(QLatin1String(name))->click();
        EXPECT_EQ(called, QStringList{QLatin1String(name)});
    }
}

TEST_F(MainFormTest, TimerTicksCallTheirHooks) {
    QStringList called;
    TMainForm::Handlers handlers;
    handlers.DripFeedTimerTimer = [&] { called.append("DripFeed"); };
    handlers.RepeatTimerTimer = [&] { called.append("Repeat"); };
    handlers.EditTimerTimer = [&] { called.append("Edit"); };
    form.setHandlers(handlers);
    for (const char* name : {"DripFeedTimer", "RepeatTimer", "EditTimer"})
        Tick(form.findChild<QTimer*>(QLatin1String(name)));
    EXPECT_EQ(called, (QStringList{"DripFeed", "Repeat", "Edit"}));
}

// The port list's change event: picking or code setting a different text, committing typed
// text, and double-clicking run it; each key typed does not.
TEST_F(MainFormTest, PortListChangeRunsOnPickCommitAndDoubleClick) {
    int changes = 0;
    TMainForm::Handlers handlers;
    handlers.CommPortComboChange = [&] { ++changes; };
    form.setHandlers(handlers);
    panel.addItem(PickList::CommPort, QStringLiteral("1="));
    panel.addItem(PickList::CommPort, QStringLiteral("2="));
    EXPECT_EQ(changes, 0);
    panel.setSelectedIndex(PickList::CommPort, 1);
    EXPECT_EQ(changes, 1);
    panel.setSelectedIndex(PickList::CommPort, 1);
    EXPECT_EQ(changes, 1);

    QLineEdit* edit = form.findChild<QComboBox*>(QStringLiteral("CommPortCombo"))->lineEdit();
    edit->selectAll();
    TypeText(edit, QStringLiteral("5"));
    EXPECT_EQ(panel.editText(PickList::CommPort), QStringLiteral("5"));
    EXPECT_EQ(changes, 1);
    PressKey(edit, Qt::Key_Return);
    EXPECT_EQ(changes, 2);

    SendMouse(edit, QEvent::MouseButtonDblClick, {5, 5});
    EXPECT_EQ(changes, 3);
}

// Typed text that names no entry leaves the port list without a selected entry, so POWER OFF
// does not store the entry that was selected before the typing.
TEST_F(MainFormTest, TypedPortTextLeavesNoEntrySelected) {
    panel.addItem(PickList::CommPort, QStringLiteral("1="));
    panel.addItem(PickList::CommPort, QStringLiteral("2= ( /dev/ttyS1 )"));
    panel.setSelectedIndex(PickList::CommPort, 1);
    ASSERT_EQ(panel.selectedItemText(PickList::CommPort), QStringLiteral("2= ( /dev/ttyS1 )"));

    QLineEdit* edit = form.findChild<QComboBox*>(QStringLiteral("CommPortCombo"))->lineEdit();
    edit->selectAll();
    TypeText(edit, QStringLiteral("5"));
    PressKey(edit, Qt::Key_Return);
    EXPECT_EQ(panel.editText(PickList::CommPort), QStringLiteral("5"));
    EXPECT_EQ(panel.selectedIndex(PickList::CommPort), -1);
    EXPECT_EQ(panel.selectedItemText(PickList::CommPort), QString());

    panel.setSelectedIndex(PickList::CommPort, 0);
    EXPECT_EQ(panel.selectedItemText(PickList::CommPort), QStringLiteral("1="));
}

TEST_F(MainFormTest, LoadFileBoxLoadsOnPickButNotOnSilentText) {
    QStringList loaded;
    TMainForm::Handlers handlers;
    handlers.LoadFileComboDblClick = [&] { loaded.append(form.loadFileText()); };
    form.setHandlers(handlers);
    EXPECT_EQ(form.loadFileText(), QString());
    form.setLoadFileTextSilently(QStringLiteral("/tmp/picked.nc"));
    EXPECT_EQ(form.loadFileText(), QStringLiteral("/tmp/picked.nc"));
    EXPECT_TRUE(loaded.isEmpty());
    form.findChild<QComboBox*>(QStringLiteral("LoadFileCombo"))->setCurrentIndex(5);
    EXPECT_EQ(loaded, QStringList{"test.nc"});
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

TEST_F(MainFormTest, SaveEntryAndTopBarMenuReachTheProgram) {
    int saves = 0;
    TMainForm::Handlers handlers;
    handlers.MenuItem1Click = [&] { ++saves; };
    form.setHandlers(handlers);
    view->saveAction()->trigger();
    EXPECT_EQ(saves, 1);

    QList<QPoint> menuRequests;
    QObject::connect(&form, &TMainForm::topBarContextMenuRequested,
                     [&](QPoint at) { menuRequests.append(at); });
    auto* box = form.findChild<QWidget*>(QStringLiteral("DTRAlwaysCheckBox"));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(3, 3), box->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(box, &event);
    ASSERT_EQ(menuRequests.size(), 1);
    EXPECT_EQ(menuRequests.front(), box->mapToGlobal(QPoint(3, 3)));
}

} // namespace
