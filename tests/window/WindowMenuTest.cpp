#include "window/WindowMenu.h"
#include "window/OpenDocument.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

QStringList actionTexts(const QMenu& menu) {
    QStringList result;
    for (const QAction* action : menu.actions())
        result << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return result;
}

QAction* actionWithText(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

class WindowMenuTest : public testing::Test {
protected:
    WindowMenuTest() {
        window.show();
        windowMenu.systemMenu().ShowAbout = [this] { ++aboutShown; };
        windowMenu.systemMenu().ShowLineCheck = [this] { ++lineCheckShown; };
        windowMenu.systemMenu().OpenDocument = [this](const QString& name) { opened << name; };
    }
    QWidget window;
    WindowMenu windowMenu{&window};
    int aboutShown = 0;
    int lineCheckShown = 0;
    QStringList opened;
};

} // namespace

TEST_F(WindowMenuTest, IsBuiltOnceWithOneAboutItemAfterSeveralActivations) {
    EXPECT_FALSE(windowMenu.MenuBuilt());
    EXPECT_EQ(actionTexts(*windowMenu.menu()), QStringList({"Minimize", "Close"}));
    for (int activation = 0; activation < 3; ++activation)
        windowMenu.BuildOnce();
    EXPECT_TRUE(windowMenu.MenuBuilt());
    EXPECT_EQ(actionTexts(*windowMenu.menu()),
              QStringList({"Minimize", "Close", "-", "About...", "Line Check...",
                           "Wire Monitor...\tF2", "Check Host..."}));

    for (int choice = 0; choice < 2; ++choice) {
        actionWithText(*windowMenu.menu(), QStringLiteral("About..."))->trigger();
        windowMenu.BuildOnce();
    }
    actionWithText(*windowMenu.menu(), QStringLiteral("Line Check..."))->trigger();
    EXPECT_EQ(aboutShown, 2);
    EXPECT_EQ(lineCheckShown, 1);
    EXPECT_EQ(actionTexts(*windowMenu.menu()).count(QStringLiteral("About...")), 1);
}

TEST_F(WindowMenuTest, ItemsFollowTheTableAndOnlyAddedOnesRun) {
    windowMenu.BuildOnce(QStringLiteral("settingsfontabout"));
    EXPECT_EQ(actionTexts(*windowMenu.menu()),
              QStringList({"Minimize", "Close", "-", "About...", "Install Font", "Settings"}));
    actionWithText(*windowMenu.menu(), QStringLiteral("Settings"))->trigger();
    actionWithText(*windowMenu.menu(), QStringLiteral("Install Font"))->trigger();
    windowMenu.systemMenu().Dispatch(SystemMenu::kHelpChmId); // not added: does nothing
    EXPECT_EQ(aboutShown, 0);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(WindowMenuTest, F1RunsNoCommand) {
    windowMenu.BuildOnce(QStringLiteral("about helpchm"));
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(windowMenu.menu(), &f1);
    QApplication::sendEvent(&window, &f1);
    EXPECT_EQ(aboutShown, 0);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(WindowMenuTest, MinimizeAndCloseActOnTheWindow) {
    actionWithText(*windowMenu.menu(), QStringLiteral("Minimize"))->trigger();
    EXPECT_TRUE(window.isMinimized());
    actionWithText(*windowMenu.menu(), QStringLiteral("Close"))->trigger();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowMenuTest, ARightClickOnTheTopBarOpensTheMenu) {
    QWidget topBar(&window);
    topBar.setGeometry(0, 0, 200, 20);
    topBar.show();
    windowMenu.ShowOnRightClick(&topBar);
    windowMenu.BuildOnce();
    emit topBar.customContextMenuRequested(QPoint(5, 5));
    EXPECT_TRUE(windowMenu.menu()->isVisible());
    windowMenu.menu()->hide();
}

TEST(OpenDocument, FilesBecomeLocalUrlsAddressesStayAsTheyAre) {
    EXPECT_EQ(DocumentUrl(QStringLiteral("/home/op/Kavro/Kavro.chm")),
              QUrl::fromLocalFile(QStringLiteral("/home/op/Kavro/Kavro.chm")));
    EXPECT_EQ(DocumentUrl(QStringLiteral("/home/op/my docs/a#b.htm")).toLocalFile(),
              QStringLiteral("/home/op/my docs/a#b.htm"));
    EXPECT_EQ(DocumentUrl(QStringLiteral("https://www.example.com/help")),
              QUrl(QStringLiteral("https://www.example.com/help")));
    EXPECT_TRUE(DocumentUrl(QString()).isEmpty());
}
