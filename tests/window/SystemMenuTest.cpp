#include "window/SystemMenu.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// The texts BuildSystemMenu gives, a separator written as "-".
QStringList texts(const QList<SystemMenu::Item>& items) {
    QStringList result;
    for (const SystemMenu::Item& item : items)
        result << (item.separator ? QStringLiteral("-") : item.text);
    return result;
}

// A menu whose commands record what they were asked to do.
struct RecordingMenu {
    RecordingMenu() {
        menu.UserFilesPath = QStringLiteral("/home/op/Documents/Norvane/Kavro/");
        menu.WebAddress = QStringLiteral("https://maker.example");
        menu.ShowAbout = [this] { commands << QStringLiteral("about"); };
        menu.ShowLineCheck = [this] { commands << QStringLiteral("line check"); };
        menu.ShowWireMonitor = [this] { commands << QStringLiteral("wire monitor"); };
        menu.OpenDocument = [this](const QString& name) { commands << "open " + name; };
    }
    SystemMenu menu;
    QStringList commands;
};

} // namespace

TEST(SystemMenu, ItemsFollowTheTableWhateverTheOrderOfTheWords) {
    const struct {
        const char* options;
        QStringList expected;
    } cases[] = {
        {"about", {"-", "About..."}},
        {"about linecheck", {"-", "About...", "Line Check..."}},
        {"wiremonitor about linecheck", {"-", "About...", "Line Check...", "Wire Monitor...\tF2"}},
        {"linecheck settings about", {"-", "About...", "Line Check...", "Settings"}},
        {"settingsabout", {"-", "About...", "Settings"}},
        {"settings about", {"-", "About...", "Settings"}},
        {"aboutabout", {"-", "About..."}},
        {"fonthelpwebhelpchm", {"-", "Help\tF1", "Help\tF1", "Install Font"}},
        {"About SETTINGS", {"-"}},
        {"", {"-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        SystemMenu menu;
        EXPECT_EQ(texts(menu.BuildSystemMenu(QString::fromLatin1(c.options))), c.expected);
    }
    SystemMenu menu;
    const QList<SystemMenu::Item> items = menu.BuildSystemMenu(QStringLiteral("settingsabout"));
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[1].identifier, 1025);
    EXPECT_EQ(items[2].identifier, 1030);
}

TEST(SystemMenu, OnlyCommandsWhoseItemWasAddedRun) {
    RecordingMenu r;
    for (int id : {1025, 1026, 1028, 1029, 1030, 1032, 1024, 1031, 0})
        r.menu.Dispatch(id);
    EXPECT_TRUE(r.commands.isEmpty());

    r.menu.BuildSystemMenu(QStringLiteral("about"));
    for (int id : {1026, 1028, 1029, 1030, 1032, 1024})
        r.menu.Dispatch(id);
    EXPECT_TRUE(r.commands.isEmpty());
    r.menu.Dispatch(1025);
    r.menu.Dispatch(1025);
    r.menu.Dispatch(SystemMenu::kLineCheckId); // not added
    EXPECT_EQ(r.commands, QStringList({"about", "about"}));
    r.menu.BuildSystemMenu(QStringLiteral("linecheck"));
    r.menu.Dispatch(SystemMenu::kLineCheckId);
    EXPECT_EQ(r.commands, QStringList({"about", "about", "line check"}));
}

TEST(SystemMenu, HelpCommandsOpenTheirDocumentsAndFontAndSettingsDoNothing) {
    RecordingMenu r;
    r.menu.BuildSystemMenu(QStringLiteral("helpchm helpfile helpweb font settings"));
    for (int id : {1026, 1032, 1029, 1028, 1030})
        r.menu.Dispatch(id);
    ASSERT_EQ(r.commands.size(), 3);
    EXPECT_EQ(r.commands[0], QStringLiteral("open /home/op/Documents/Norvane/Kavro/Kavro.chm"));
    EXPECT_EQ(r.commands[1], QStringLiteral("open /home/op/Documents/Norvane/Kavro/Kavro.htm"));
    EXPECT_EQ(r.commands[2], QStringLiteral("open https://maker.example"));
}

