// The control played in the window: Control= from kavro.ini names it in the title and checks its
// choice in the window menu; choosing another there switches the control at once, and POWER OFF
// writes it back. The panel's title stays as it was.

#include "app/SessionFixture.h"

#include "window/WindowMenu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

namespace {
constexpr int kWaitMs = 5000;
} // namespace

TEST_F(FakeDeviceSession, ControlChosenInTheWindowMenuNamesItselfInTheTitle) {
    writeFile(settingsFile(), "[Kavro]\nControl=heidenhain\nCommPort=1\n");
    startWithFake();
    QApplication::setActiveWindow(&form());
    QTRY_VERIFY_WITH_TIMEOUT(session->menuBuilt(), kWaitMs);
    EXPECT_EQ(session->engine().settings().control, ControlFamily::Heidenhain);
    EXPECT_EQ(form().windowTitle(),
              QStringLiteral("Kavro - by Norvane Software - HEIDENHAIN - COM1"));
    QMenu* choices = session->windowMenu().controlMenu();
    ASSERT_NE(choices, nullptr);
    auto* heidenhain = choices->findChild<QAction*>(QStringLiteral("Control_heidenhain"));
    ASSERT_NE(heidenhain, nullptr);
    EXPECT_TRUE(heidenhain->isChecked());

    choices->findChild<QAction*>(QStringLiteral("Control_fanuc"))->trigger();
    EXPECT_EQ(session->engine().settings().control, ControlFamily::Fanuc);
    EXPECT_EQ(form().windowTitle(), QStringLiteral("Kavro - by Norvane Software - FANUC - COM1"));

    choices->findChild<QAction*>(QStringLiteral("Control_panel"))->trigger();
    EXPECT_EQ(form().windowTitle(), QStringLiteral("Kavro - by Norvane Software - COM1"));
    choices->findChild<QAction*>(QStringLiteral("Control_sinumerik"))->trigger();
    click("PowerButton");
    EXPECT_TRUE(readFile(settingsFile()).contains("Control=sinumerik"));
}
