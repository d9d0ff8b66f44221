// The wire monitor in the running program: F2 and the window menu open it, it is a window of its
// own that can be resized, and it shows what passes the port.

#include "SessionFixture.h"

#include "window/WindowMenu.h"
#include "window/WireEventModel.h"
#include "window/WireMonitorWindow.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

TEST_F(FakeDeviceSession, F2AndTheWindowMenuOpenTheWireMonitor) {
    startWithFake();
    EXPECT_EQ(session->wireMonitor(), nullptr) << "made when first opened";
    QApplication::setActiveWindow(&form());
    QTest::keyClick(&form(), Qt::Key_F2);
    WireMonitorWindow* monitor = session->wireMonitor();
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(monitor->isVisible());
    EXPECT_TRUE(monitor->isWindow());
    EXPECT_NE(monitor->size(), form().size());
    monitor->resize(1200, 300);
    EXPECT_EQ(monitor->size(), QSize(1200, 300)) << "not bound to the panel's fixed size";
    monitor->close();

    session->windowMenu().BuildOnce();
    QAction* item = nullptr;
    for (QAction* action : session->windowMenu().menu()->actions())
        if (action->text().startsWith(QStringLiteral("Wire Monitor...")))
            item = action;
    ASSERT_NE(item, nullptr);
    item->trigger();
    EXPECT_EQ(session->wireMonitor(), monitor) << "the same window again";
    EXPECT_TRUE(monitor->isVisible());

    // What the host sends during READ shows in it.
    click("ReadButton");
    device->feed("%\r\nN10 G01 X1.\r\n");
    monitor->refresh();
    WireEventModel& model = monitor->model();
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.rowText(row);
    EXPECT_TRUE(texts.contains(QStringLiteral("N10 G01 X1.<CR><LF>")))
        << texts.join('\n').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("<DC1>"))) << "READ's DC1";
}
