#include "window/MessageDialog.h"
#include "MessageBoxDriver.h"

#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

struct TypeCase {
    int type;
    QStringList buttons; // Button1..Button3 texts, empty when hidden
    QList<int> results;  // result of each button, 0 when hidden
    const char* picture;
};

const TypeCase kTypes[] = {
    {0, {"", "", "OK"}, {0, 0, 1}, "ImageWarning"},
    {1, {"", "Yes", "No"}, {0, 6, 7}, "ImageQuestion"},
    {2, {"Yes", "No", "Cancel"}, {6, 7, 2}, "ImageQuestion"},
    {3, {"", "Yes", "No"}, {0, 6, 7}, "ImageStop"},
    {4, {"", "OK", "Cancel"}, {0, 1, 2}, "ImageStop"},
    {9, {"", "", "OK"}, {0, 0, 1}, "ImageWarning"}, // outside 0..4: shown as type 0
    {-1, {"", "", "OK"}, {0, 0, 1}, "ImageWarning"},
};

} // namespace

TEST(MessageDialog, EachTypeShowsItsButtonsAndPictureAndReturnsTheClickedButtonsResult) {
    for (const TypeCase& c : kTypes) {
        for (int b = 0; b < 3; ++b) {
            if (c.buttons[b].isEmpty())
                continue;
            SCOPED_TRACE(testing::Message() << "type " << c.type << " button " << b + 1);
            MessageBoxDriver driver(QStringLiteral("Button%1").arg(b + 1));
            MessageDialog box;
            const int result = box.ask(QStringLiteral("Title"), QStringLiteral("Body"), c.type);
            ASSERT_EQ(driver.seen.size(), 1);
            const MessageBoxDriver::Seen& seen = driver.seen.first();
            EXPECT_EQ(seen.buttons, c.buttons);
            EXPECT_EQ(seen.picture, QLatin1String(c.picture));
            EXPECT_EQ(seen.picturesShown, 1);
            EXPECT_EQ(seen.title, QStringLiteral("Title"));
            EXPECT_EQ(seen.body, QStringLiteral("Body"));
            EXPECT_EQ(result, c.results[b]);
            EXPECT_EQ(box.messageType(), c.type);
        }
    }
}

TEST(MessageDialog, ASecondCallShowsOnlyTheSecondCallsButtonsAndPicture) {
    MessageDialog box;
    {
        MessageBoxDriver driver(QStringLiteral("Button1"));
        EXPECT_EQ(box.ask(QStringLiteral("First"), QStringLiteral("one"), 2),
                  MessageDialog::kResultYes);
    }
    MessageBoxDriver driver(QStringLiteral("Button3"));
    EXPECT_EQ(box.ask(QStringLiteral("Second"), QStringLiteral("two"), 0),
              MessageDialog::kResultOk);
    ASSERT_EQ(driver.seen.size(), 1);
    EXPECT_EQ(driver.seen[0].buttons, QStringList({"", "", "OK"}));
    EXPECT_EQ(driver.seen[0].picture, QStringLiteral("ImageWarning"));
    EXPECT_EQ(driver.seen[0].picturesShown, 1);
    EXPECT_EQ(driver.seen[0].title, QStringLiteral("Second"));
}

TEST(MessageDialog, ShowMessageBoxShowsTitleBodyAndOneOkButtonWithAnEmptyCaption) {
    QWidget mainWindow;
    mainWindow.setGeometry(100, 100, 557, 446);
    mainWindow.show();
    MessageBoxDriver driver;
    QPoint boxCentre;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<MessageDialog*>(QApplication::activeModalWidget())) {
            boxCentre = box->geometry().center();
            EXPECT_EQ(box->size(),
                      QSize(MessageDialog::kClientWidth, MessageDialog::kClientHeight));
            EXPECT_TRUE(box->windowFlags() & Qt::CustomizeWindowHint);
            EXPECT_FALSE(box->windowFlags() & Qt::WindowCloseButtonHint);
            EXPECT_TRUE(box->findChild<QLabel*>(QStringLiteral("TitleLabel"))->font().bold());
        }
    });
    ShowMessageBox(QStringLiteral("File not found"), QStringLiteral("/home/op/test.nc"),
                   &mainWindow);
    ASSERT_EQ(driver.seen.size(), 1);
    EXPECT_EQ(driver.seen[0].caption, QString());
    EXPECT_EQ(driver.seen[0].title, QStringLiteral("File not found"));
    EXPECT_EQ(driver.seen[0].body, QStringLiteral("/home/op/test.nc"));
    EXPECT_EQ(driver.seen[0].buttons, QStringList({"", "", "OK"}));
    EXPECT_EQ(driver.seen[0].picture, QStringLiteral("ImageWarning"));
    EXPECT_LE((boxCentre - mainWindow.geometry().center()).manhattanLength(), 2);
    // The dialog is gone once it has closed.
    EXPECT_EQ(mainWindow.findChild<MessageDialog*>(), nullptr);
}

TEST(MessageDialog, OnlyItsButtonsCloseIt) {
    MessageDialog box;
    bool stillOpen = false;
    QTimer::singleShot(0, [&] {
        box.close(); // the window manager's close request
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&box, &escape);
        stillOpen = box.isVisible();
        box.findChild<QPushButton*>(QStringLiteral("Button2"))->click();
    });
    EXPECT_EQ(box.ask(QStringLiteral("Stop"), QStringLiteral("Go on?"), 3),
              MessageDialog::kResultYes);
    EXPECT_TRUE(stillOpen);
}

TEST(MessageDialog, TitleCaptionIsAppliedAtEachCall) {
    MessageDialog box;
    EXPECT_TRUE(box.titleCaption().isEmpty());
    box.setTitleCaption(QStringLiteral("Kavro"));
    MessageBoxDriver driver;
    box.ask(QStringLiteral("t"), QStringLiteral("b"), 0);
    ASSERT_EQ(driver.seen.size(), 1);
    EXPECT_EQ(driver.seen[0].caption, QStringLiteral("Kavro"));
}

TEST(MessageDialog, TextColorReadsTheTitleAndSetsTitleAndBody) {
    MessageDialog box;
    box.setTextColor(QColor(0xFF, 0x12, 0x34, 0x56));
    EXPECT_EQ(box.textColor(), QColor(0xFF, 0x12, 0x34, 0x56));
    auto* body = box.findChild<QLabel*>(QStringLiteral("BodyLabel"));
    EXPECT_EQ(body->palette().color(QPalette::WindowText), QColor(0xFF, 0x12, 0x34, 0x56));
}

TEST(MessageDialog, PicturesAreAYellowWarningARedStopAndABlueQuestion) {
    MessageDialog box;
    auto colourAt = [&](const char* name, int x, int y) {
        const QImage image = box.findChild<QLabel*>(QLatin1String(name))->pixmap().toImage();
        const qreal ratio = image.devicePixelRatio();
        return image.pixelColor(qRound(x * ratio), qRound(y * ratio));
    };
    const QColor warning = colourAt("ImageWarning", 12, 40);
    EXPECT_GT(warning.red(), 200);
    EXPECT_GT(warning.green(), 150);
    EXPECT_LT(warning.blue(), 80);
    const QColor stop = colourAt("ImageStop", 38, 32);
    EXPECT_GT(stop.red(), 180);
    EXPECT_LT(stop.green(), 60);
    const QColor question = colourAt("ImageQuestion", 10, 25);
    EXPECT_GT(question.blue(), 150);
    EXPECT_LT(question.red(), 80);
}
