#include "engine/ControlEngine.h"
#include "support/FakeSerialDevice.h"
#include "tape/ProgramMemory.h"
#include "window/LedLamp.h"
#include "window/MainWindow.h"
#include "window/ToggleSwitch.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A window over a program memory of its own.
struct Window {
    ProgramMemory memory;
    MainWindow form{memory};
};

constexpr int kGrows = -1;   // the control sizes itself to its text
constexpr int kLaidOut = -2; // the dialog's layout places the control

struct Control {
    const char* name;
    const char* kind;
    const char* parent;
    QRect place; // width kGrows: only the position is fixed
    const char* text = nullptr;
    QStringList items = {};
    bool hidden = false;
};

const char* const kArea = "ScaledLayout1";
const char* const kTopBar = "Rectangle2";
const char* const kFrame = "Rectangle1";
const char* const kLineCheck = "LineCheckDialog";
const QStringList kLoadFiles = {"get.nc", "save.nc", "log.nc", "reset.nc", "auto.nc", "test.nc"};

const Control kControls[] = {
    {"Rectangle2", "QWidget", "MainForm", {0, 0, 557, 60}},
    {"ScaledLayout1", "QWidget", "MainForm", {0, 60, 557, 395}},
    {"DTRAlwaysCheckBox", "QCheckBox", kTopBar, {16, 4, 143, 19}, "DTR/DSR Always On"},
    {"CTSAlwaysCheckBox", "QCheckBox", kTopBar, {218, 4, 147, 19}, "CTS/RTS Always On"},
    {"PercentCheckBox", "QCheckBox", kTopBar, {400, 4, 120, 19}, "Stop on Second %"},
    {"WindowMenuButton", "QToolButton", kTopBar, {530, 4, 22, 19}, "\u2261"},
    {"Label11", "ElidedLabel", kTopBar, {9, 28, 544, 16}, "---"},
    {"TransferOutcomeLabel", "ElidedLabel", kTopBar, {9, 44, 544, 16}, ""},
    {"Rectangle1", "RoundedFrame", kArea, {8, 6, 321, 275}},
    {"Memo1", "ProgramView", kFrame, {12, 8, 297, 257}},
    {"Label1", "QLabel", kFrame, {240, 252, 51, 23}, "Edit", {}, true},
    {"DeleteButton", "QPushButton", kArea, {46, 290, 65, 31}, "DELETE"},
    {"ReadButton", "QPushButton", kArea, {136, 290, 61, 31}, "READ"},
    {"PunchButton", "QPushButton", kArea, {226, 290, 57, 31}, "PUNCH"},
    {"Button1", "QPushButton", kArea, {12, 320, 25, 22}, "(X*"},
    {"DTROnButton", "QPushButton", kArea, {64, 359, 80, 22}, "DTR On"},
    {"DTRLed", "LedLamp", kArea, {154, 361, 19, 19}},
    {"DTROffButton", "QPushButton", kArea, {180, 358, 80, 22}, "DTR Off"},
    {"ResetButton", "QPushButton", kArea, {306, 358, 80, 22}, "RESET"},
    {"PowerButton", "QPushButton", kArea, {408, 358, 86, 22}, "POWER OFF"},
    {"Label9", "QLabel", kArea, {326, 4, 73, 16}, "Comm Port:"},
    {"Label10", "ElidedLabel", kArea, {403, 4, 150, 16}, "---"},
    {"CommPortCombo", "PortListBox", kArea, {340, 22, 181, 22}, "", {}},
    {"SpeedButton1", "QToolButton", kArea, {13, 284, 16, 16}},
    {"Image1", "QLabel", "SpeedButton1", {0, 0, 16, 16}},
    {"Label2", "QLabel", kArea, {346, 48, 120, 17}, "Baud"},
    {"BaudCombo",
     "QComboBox",
     kArea,
     {340, 64, 70, 22},
     "",
     {"1200", "2400", "4800", "9600", "14400", "19200", "38400", "115200"}},
    {"Label3", "QLabel", kArea, {346, 92, 120, 17}, "Flow Control"},
    {"ModeCombo", "QComboBox", kArea, {340, 109, 86, 22}, "", {"Xon/Xoff", "CTS/RTS", "None"}},
    {"Label4", "QLabel", kArea, {346, 136, 120, 17}, "Data Bits"},
    {"DataBitsCombo", "QComboBox", kArea, {340, 153, 70, 22}, "", {"7", "8"}},
    {"Label5", "QLabel", kArea, {346, 180, 120, 17}, "Parity"},
    {"ParityCombo", "QComboBox", kArea, {340, 197, 70, 22}, "", {"Even", "Odd", "None"}},
    {"Label6", "QLabel", kArea, {348, 225, 120, 17}, "Stop Bits"},
    {"StopBitsCombo", "QComboBox", kArea, {342, 242, 70, 22}, "", {"1", "2"}},
    {"Label7", "QLabel", kArea, {344, 270, 120, 17}, "End Char"},
    {"EndCharCombo", "QComboBox", kArea, {344, 286, 61, 22}, "", {"#3", "#4", "#20"}},
    {"CTSOn", "QPushButton", kArea, {434, 57, 60, 22}, "CTS On"},
    {"CTSLED", "LedLamp", kArea, {500, 72, 17, 19}},
    {"CTSOff", "QPushButton", kArea, {434, 85, 60, 22}, "CTS Off"},
    {"XonButton", "QPushButton", kArea, {434, 113, 60, 22}, "Xon"},
    {"XonLED", "LedLamp", kArea, {500, 128, 17, 19}},
    {"XoffButton", "QPushButton", kArea, {434, 141, 60, 22}, "Xoff"},
    {"EndChar", "QPushButton", kArea, {434, 169, 60, 22}, "#20"},
    {"Label16", "QLabel", kArea, {436, 198, kGrows, 0}, "Drip Feed"},
    {"Switch2", "ToggleSwitch", kArea, {432, 216, 66, 27}},
    {"Switch1", "ToggleSwitch", kArea, {502, 216, 50, 27}},
    {"Label13", "QLabel", kArea, {506, 198, kGrows, 0}, "Speed"},
    {"Label12", "QLabel", kArea, {430, 244, 76, 17}, "Format"},
    {"FormatCombo", "QComboBox", kArea, {432, 262, 65, 22}, "", {"ASCII", "ISO", "EIA"}},
    {"Label8", "QLabel", kArea, {438, 302, 77, 16}, "Load File"},
    {"LoadFileCombo", "QComboBox", kArea, {338, 320, 156, 22}, "", kLoadFiles},
    {"SpeedButton2", "QToolButton", kArea, {498, 316, 29, 27}},
    {"Image2", "QLabel", "SpeedButton2", {0, 1, 27, 27}},
    {"Image3", "QLabel", kArea, {78, 288, 29, 27}, nullptr, {}, true},
    {"Image4", "QLabel", kArea, {26, 234, 29, 27}, nullptr, {}, true},
    // The line check: in its dialog, within the operator's reach.
    {"CheckLinesCheckBox", "QCheckBox", kLineCheck, {0, 0, kLaidOut, 0}, "Use Check Lines"},
    {"Label14", "QLabel", kLineCheck, {0, 0, kLaidOut, 0}, "Errors:"},
    {"Memo2", "QPlainTextEdit", kLineCheck, {0, 0, kLaidOut, 0}, ""},
    {"Label15", "QLabel", kLineCheck, {0, 0, kLaidOut, 0}, "Orig Data:"},
    {"Memo3", "QPlainTextEdit", kLineCheck, {0, 0, kLaidOut, 0}, ""},
    {"LoadReferenceButton", "QPushButton", kLineCheck, {0, 0, kLaidOut, 0}, "Load..."},
};

QString TextOf(const QWidget* widget) {
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->currentText();
    if (auto* memo = qobject_cast<const QPlainTextEdit*>(widget))
        return memo->toPlainText();
    return {};
}

QStringList ItemsOf(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    return items;
}

// The start state that each kind of control has on a new panel.
void ExpectStartState(const Control& control, const QWidget* widget) {
    if (auto* box = qobject_cast<const QCheckBox*>(widget)) {
        EXPECT_FALSE(box->isChecked());
    }
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) {
        EXPECT_EQ(combo->currentIndex(), -1);
        EXPECT_EQ(ItemsOf(combo), control.items);
        const bool editable = QByteArray(control.name) == "CommPortCombo" ||
                              QByteArray(control.name) == "LoadFileCombo";
        EXPECT_EQ(combo->isEditable(), editable);
    }
    if (auto* lamp = qobject_cast<const LedLamp*>(widget)) {
        EXPECT_EQ(lamp->colour(), QColor::fromRgba(LedLamp::kOnColour));
    }
    if (auto* toggle = qobject_cast<const ToggleSwitch*>(widget)) {
        EXPECT_FALSE(toggle->isOn());
    }
    EXPECT_EQ(widget->isHidden(), control.hidden);
}

TEST(MainForm, EveryControlExistsWithItsTextItemsPlaceAndStartState) {
    Window window;
    MainWindow& form = window.form;
    for (const Control& control : kControls) {
        SCOPED_TRACE(control.name);
        auto* widget = form.findChild<QWidget*>(QLatin1String(control.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->inherits(control.kind)) << widget->metaObject()->className();
        ASSERT_NE(widget->parentWidget(), nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), QLatin1String(control.parent));
        if (control.place.width() == kGrows) {
            EXPECT_EQ(widget->pos(), control.place.topLeft());
            EXPECT_EQ(widget->size(), widget->sizeHint());
        } else if (control.place.width() == kLaidOut) {
            // placed by the dialog's layout
        } else {
            EXPECT_EQ(widget->geometry(), control.place);
        }
        if (control.text) {
            EXPECT_EQ(TextOf(widget), QString::fromUtf8(control.text));
        }
        ExpectStartState(control, widget);
    }
}

// The panel's own timers belong to the window, the feed-hold and repeat timers to its control.
// Every control of the main window lies within it (the line check moved to its dialog), so
// nothing the operator needs is out of reach.
TEST(MainForm, EveryControlOfTheWindowLiesWithinIt) {
    Window window;
    MainWindow& form = window.form;
    for (QWidget* widget : form.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&form) || widget->window() != &form)
            continue;
        SCOPED_TRACE(widget->objectName().toStdString());
        const QRect place(widget->mapTo(&form, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(form.rect().contains(place))
            << place.x() << "," << place.y() << " " << place.width() << "x" << place.height();
    }
}

// Every key, switch and list of the panel says in a tooltip what it sends or does.
TEST(MainForm, EveryKeySwitchAndListHasATooltip) {
    Window window;
    MainWindow& form = window.form;
    const char* const controls[] = {"DTRAlwaysCheckBox",
                                    "CTSAlwaysCheckBox",
                                    "PercentCheckBox",
                                    "DeleteButton",
                                    "ReadButton",
                                    "PunchButton",
                                    "Button1",
                                    "DTROnButton",
                                    "DTROffButton",
                                    "ResetButton",
                                    "PowerButton",
                                    "CommPortCombo",
                                    "SpeedButton1",
                                    "BaudCombo",
                                    "ModeCombo",
                                    "DataBitsCombo",
                                    "ParityCombo",
                                    "StopBitsCombo",
                                    "EndCharCombo",
                                    "CTSOn",
                                    "CTSOff",
                                    "XonButton",
                                    "XoffButton",
                                    "EndChar",
                                    "Switch2",
                                    "Switch1",
                                    "FormatCombo",
                                    "LoadFileCombo",
                                    "SpeedButton2",
                                    "WindowMenuButton",
                                    "CTSLED",
                                    "DTRLed",
                                    "XonLED",
                                    "CheckLinesCheckBox",
                                    "LoadReferenceButton"};
    for (const char* name : controls) {
        auto* widget = form.findChild<QWidget*>(QLatin1String(name));
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_FALSE(widget->toolTip().isEmpty()) << name;
    }
    // Those of the keys that send bytes name them.
    const std::pair<const char*, const char*> sends[] = {
        {"Button1", "% (X* ) M30 %"}, {"EndChar", "one DC4"}, {"XonButton", "DC1"},
        {"XoffButton", "DC3"},        {"ReadButton", "DC1"},  {"ResetButton", "DC4 DC3"}};
    for (const auto& [name, text] : sends)
        EXPECT_TRUE(
            form.findChild<QWidget*>(QLatin1String(name))->toolTip().contains(QLatin1String(text)))
            << name;
}

TEST(MainForm, TimersExistStoppedWithTheirIntervals) {
    ControlEngine control(std::make_unique<FakeSerialDevice>(), [](int) { return QString(); });
    MainWindow form(control.programMemory());
    const std::tuple<QObject*, const char*, int> timers[] = {{&control, "DripFeedTimer", 1000},
                                                             {&form, "EditTimer", 700},
                                                             {&form, "FixDrawTimer", 10},
                                                             {&control, "RepeatTimer", 2000}};
    for (const auto& [owner, name, intervalMs] : timers) {
        SCOPED_TRACE(name);
        auto* timer = owner->findChild<QTimer*>(QLatin1String(name));
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->interval(), intervalMs);
        EXPECT_FALSE(timer->isActive());
    }
}

TEST(MainForm, WindowIsFixedWithCaptionAndNoMaximize) {
    Window window;
    MainWindow& form = window.form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Kavro - by Norvane Software"));
    EXPECT_EQ(form.size(), QSize(557, 463));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    form.setTitlePort(QStringLiteral("COM7"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Kavro - by Norvane Software - COM7"))
        << "two windows can be told apart";
}

TEST(MainForm, ProgramViewMenuHoldsOnlySave) {
    Window window;
    MainWindow& form = window.form;
    auto* menu = form.findChild<QMenu*>(QStringLiteral("PopupMenu1"));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->objectName(), QStringLiteral("MenuItem1"));
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Save"));
}

TEST(MainForm, StartsWithNoEntrySelectedAndTheLampsLime) {
    Window window;
    ControlSettings shown;
    window.form.applyTo(shown);
    EXPECT_EQ(shown.baudRate, std::nullopt);
    EXPECT_EQ(shown.handshake, Handshake::Unset);
    EXPECT_EQ(shown.parity, Parity::Unset);
    EXPECT_EQ(shown.endCharacter, EndCharacter::Unset);
    EXPECT_EQ(shown.formatType, -1);
    EXPECT_FALSE(shown.ctsAlways || shown.dtrAlways || shown.secondPercent || shown.checkLines ||
                 shown.dripFeed || shown.fastDripFeed);
    for (Lamp lamp : {Lamp::Cts, Lamp::Dtr, Lamp::Xon})
        EXPECT_TRUE(window.form.isLampOn(lamp));
    EXPECT_EQ(window.form.selectedPortEntry(), std::nullopt);
    EXPECT_TRUE(window.form.referenceLines().isEmpty());
}

} // namespace
