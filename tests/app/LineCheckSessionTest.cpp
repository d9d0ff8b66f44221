// The Line Check dialog of the running program: opened from the window menu, it holds the line
// check's controls where the operator can reach them, and they work as before.

#include "app/SessionFixture.h"

#include "window/LineCheckDialog.h"
#include "window/ProgramFileCommands.h"
#include "window/WindowMenu.h"

#include <QAction>
#include <QMenu>

namespace {

class LineCheckSession : public FakeDeviceSession {
protected:
    void SetUp() override {
        FakeDeviceSession::SetUp();
        writeFile(settingsFile(), "[Kavro]\nCommPort=1\nBaudRate=9600\nHandshake=Xon/Xoff\n"
                                  "DataBits=8\nParity=None\nStopBits=1\nEndChar=#20\n");
        startWithFake();
    }

    // Chooses "Line Check..." in the window menu (built at the window's first activation).
    void chooseLineCheck() {
        session->windowMenu().BuildOnce(QString::fromLatin1(WindowMenu::kMainWindowOptions));
        for (QAction* action : session->windowMenu().menu()->actions()) {
            if (action->text() == QStringLiteral("Line Check..."))
                action->trigger();
        }
    }

    LineCheckDialog* dialog() { return form().findChild<LineCheckDialog*>(); }

    // A mouse click on the box's mark, as the operator ticks it.
    void clickCheckLines() {
        auto* box = control<QCheckBox>("CheckLinesCheckBox");
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
    }
};

} // namespace

// "Line Check..." shows the dialog beside the main window, which keeps its size; the dialog holds
// the same controls by the same names, where they can be seen and clicked.
TEST_F(LineCheckSession, TheMenuOpensTheDialogWithTheLineCheckControls) {
    ASSERT_NE(dialog(), nullptr);
    EXPECT_FALSE(dialog()->isVisible());
    chooseLineCheck();
    ASSERT_TRUE(dialog()->isVisible());
    EXPECT_FALSE(dialog()->isModal()) << "READ and RESET stay at hand";
    EXPECT_EQ(form().size(), QSize(557, 463));
    EXPECT_FALSE(dialog()->frameGeometry().intersects(form().frameGeometry()))
        << "beside the panel, not over its keys";
    for (const char* name :
         {"CheckLinesCheckBox", "Memo3", "Memo2", "Label14", "Label15", "LoadReferenceButton"}) {
        SCOPED_TRACE(name);
        auto* widget = control<QWidget>(name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->window(), dialog());
        EXPECT_TRUE(widget->isVisible());
        EXPECT_TRUE(dialog()->rect().contains(
            QRect(widget->mapTo(dialog(), QPoint(0, 0)), widget->size())));
    }
    // A mouse click reaches the box now.
    clickCheckLines();
    EXPECT_TRUE(ticked("CheckLinesCheckBox"));
    EXPECT_TRUE(session->engine().settings().checkLines);

    dialog()->close();
    chooseLineCheck();
    EXPECT_TRUE(dialog()->isVisible()) << "it opens again";
}

// "Load..." takes a program file as the reference text (the program memory stays); mismatches
// appear in the error list while the program is still being received, and the end of the
// program starts the repeat cycle.
TEST_F(LineCheckSession, LoadFillsTheReferenceAndErrorsShowDuringTheTransfer) {
    writeFile(userFiles() + QStringLiteral("ref.nc"), "%\r\nO0001\r\nG1 X1\r\nM30\r\n%\r\n");
    QStringList askedFolders;
    session->files().setOpenChooser(
        [this, &askedFolders](const QString&, const QString&, const QString& folder) {
            askedFolders << folder;
            return userFiles() + QStringLiteral("ref.nc");
        });
    memory().setLines({QStringLiteral("KEEP")});
    chooseLineCheck();
    click("LoadReferenceButton");
    EXPECT_EQ(askedFolders, QStringList{userFiles()});
    const QStringList reference{"%", "O0001", "G1 X1", "M30", "%"};
    EXPECT_EQ(control<QPlainTextEdit>("Memo3")->toPlainText(), reference.join(QLatin1Char('\n')));
    EXPECT_EQ(session->engine().referenceText(), reference);
    EXPECT_EQ(programLines(), QStringList{"KEEP"});

    clickCheckLines();
    ASSERT_TRUE(ticked("CheckLinesCheckBox"));
    click("ReadButton");
    device->feed("%\nO0001\nG1 X9\n");
    QTRY_COMPARE_WITH_TIMEOUT(errorList(), QStringLiteral("2:G1 X9"), 5000);
    EXPECT_EQ(expectedList(), QStringLiteral("G1 X1")) << "the reference's line beside it";
    EXPECT_EQ(session->engine().activeTransfer(), TransferKind::Read) << "still receiving";

    device->feed("M30\n%\n\x14");
    QTRY_VERIFY_WITH_TIMEOUT(!session->engine().activeTransfer().has_value(), 5000);
    EXPECT_EQ(errorList(), QStringLiteral("2:G1 X9"));
    EXPECT_EQ(counts(), QStringLiteral("Cycles: 1, passed: 0"));
    EXPECT_TRUE(session->engine().isRepeatTimerActive());
}
