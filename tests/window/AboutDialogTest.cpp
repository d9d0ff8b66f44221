#include "window/AboutDialog.h"

#include "config/AppIdentity.h"

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGraphicsBlurEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class AboutBoxTest : public ::testing::Test {
protected:
    static QString text(const AboutDialog& box, const char* label) {
        const auto* found = box.findChild<QLabel*>(label);
        return found ? found->text() : QStringLiteral("<missing>");
    }

    static QList<QAbstractAnimation*> animations(const AboutDialog& box) {
        QList<QAbstractAnimation*> found;
        for (const char* name : {"FloatAnimation1", "FloatAnimation2", "FloatAnimation3"})
            found.append(box.findChild<QAbstractAnimation*>(name));
        return found;
    }

    static void expectRunning(const AboutDialog& box, bool running) {
        for (QAbstractAnimation* animation : animations(box)) {
            ASSERT_NE(animation, nullptr);
            EXPECT_EQ(animation->state() == QAbstractAnimation::Running, running)
                << animation->objectName().toStdString();
        }
        const auto* blur = box.findChild<QGraphicsBlurEffect*>("GaussianBlurEffect1");
        ASSERT_NE(blur, nullptr);
        EXPECT_EQ(blur->isEnabled(), running);
    }
};

TEST_F(AboutBoxTest, ShowsTitleMakerVersionAndWebAddress) {
    const AppIdentity identity = LoadAppIdentity();
    AboutDialog box(identity);
    EXPECT_EQ(box.windowTitle(), "About");
    EXPECT_EQ(box.size(), QSize(305, 273));
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    EXPECT_EQ(text(box, "Label1"), "Kavro Control");
    EXPECT_EQ(text(box, "Label2"), "By Norvane Software");
    EXPECT_EQ(text(box, "Label3"), identity.Copyright) << "the copyright the build defines";
    EXPECT_EQ(text(box, "Label4"), "Ver.  1.0.0.2");
    EXPECT_EQ(text(box, "Label6"), identity.WebAddress);
    EXPECT_EQ(text(box, "Label7"), "10/27/2018");
    const auto* close = box.findChild<QPushButton*>("CloseButton");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Close");
}

TEST_F(AboutBoxTest, IdentityWithoutDescriptionOrVersion) {
    AppIdentity identity;
    identity.ProductTitle = "Kavro";
    AboutDialog box(identity);
    EXPECT_EQ(text(box, "Label1"), "Kavro");
    EXPECT_EQ(text(box, "Label4"), "Ver.  ");
}

TEST_F(AboutBoxTest, AnimatesWhileShownAndSlidesInAtEveryShow) {
    AboutDialog box(LoadAppIdentity());
    auto* block = box.findChild<QWidget*>("Layout2");
    auto* title = box.findChild<QLabel*>("Label1");
    ASSERT_NE(block, nullptr);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(block->y(), 280);
    expectRunning(box, false);

    for (int show = 0; show < 2; ++show) {
        box.show();
        EXPECT_EQ(block->y(), 280) << show;
        EXPECT_EQ(block->size(), QSize(205, 225));
        expectRunning(box, true);
        const QDeadlineTimer patience(10000);
        while (block->y() >= 200 && !patience.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_LT(block->y(), 200);
        EXPECT_EQ(title->pos(), block->pos() + QPoint(-29, -12));
        box.close();
        EXPECT_FALSE(box.isVisible());
        expectRunning(box, false);
    }
}

TEST_F(AboutBoxTest, CloseButtonEndsTheModalShowAndStopsTheAnimations) {
    AboutDialog box(LoadAppIdentity());
    QTimer::singleShot(0, &box, [&box] {
        expectRunning(box, true);
        box.findChild<QPushButton*>("CloseButton")->click();
    });
    box.exec();
    expectRunning(box, false);

    QTimer::singleShot(0, &box, [&box] {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&box, &escape);
    });
    box.exec();
    expectRunning(box, false);
}

TEST_F(AboutBoxTest, SlideEndsAtFifty) {
    AboutDialog box(LoadAppIdentity());
    box.show();
    auto* slide = box.findChild<QAbstractAnimation*>("FloatAnimation3");
    ASSERT_NE(slide, nullptr);
    slide->setCurrentTime(slide->duration());
    EXPECT_EQ(box.findChild<QWidget*>("Layout2")->y(), 50);
    EXPECT_EQ(box.findChild<QWidget*>("CloseButton")->pos(), QPoint(50 + 62, 50 + 150));
}

} // namespace
