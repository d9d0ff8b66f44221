// "Check Host..." of the running program: the window menu opens the host check beside the main
// window; Run plays the battery on the panel's control and fills the table and the chart, and the
// panel's settings are as before once it has ended.

#include "app/SessionFixture.h"

#include "DncPort.h"

#include "check/HostCheck.h"
#include "engine/ControlEngine.h"
#include "window/CheckChartWidget.h"
#include "window/HostCheckDialog.h"
#include "window/WindowMenu.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTableWidget>
#include <algorithm>

namespace {

constexpr int kPtyPortNumber = 150;

// The panel on a pty whose other end nobody answers: a dead line.
class HostCheckSession : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        std::string error;
        ASSERT_TRUE(host.openPty(error)) << error;
        writeFile(settingsFile(), QStringLiteral("[Ports]\nCOM%1=%2\n[Kavro]\nCommPort=%1\n"
                                                 "BaudRate=9600\nHandshake=Xon/Xoff\nDataBits=8\n"
                                                 "Parity=None\nStopBits=1\nEndChar=#20\n")
                                      .arg(kPtyPortNumber)
                                      .arg(QString::fromStdString(host.slavePath()))
                                      .toUtf8());
        start();
        ASSERT_TRUE(session->comm().Active());
    }

    HostCheckDialog* chooseCheckHost() {
        session->windowMenu().BuildOnce(QString::fromLatin1(WindowMenu::kMainWindowOptions));
        for (QAction* action : session->windowMenu().menu()->actions()) {
            if (action->text() == QStringLiteral("Check Host..."))
                action->trigger();
        }
        return form().findChild<HostCheckDialog*>();
    }

    DncPort host;
};

} // namespace

TEST_F(HostCheckSession, TheMenuRunsTheCheckBesideThePanelAndShowsEveryVerdict) {
    HostCheckDialog* dialog = chooseCheckHost();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal()) << "the panel stays live";
    const ControlSettings before = session->engine().settings();
    ASSERT_FALSE(before.emulateLineRate);

    QSignalSpy finished(dialog, &HostCheckDialog::checkFinished);
    dialog->runCheck();
    EXPECT_TRUE(dialog->isRunning());
    EXPECT_TRUE(session->engine().settings().emulateLineRate) << "paced as on a cable";
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_FALSE(finished.at(0).at(0).toBool());

    // Every test in its row, in order: nobody answered, so READ and the line fail with the cause
    // and the rest are skipped.
    QTableWidget* table = dialog->table();
    ASSERT_EQ(table->rowCount(), 6);
    const QStringList verdicts{"FAIL", "skip", "skip", "skip", "FAIL", "skip"};
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(table->item(row, 0)->text().startsWith(QString::number(row + 1)));
        EXPECT_EQ(table->item(row, 1)->text(), verdicts.at(row));
    }
    EXPECT_TRUE(table->item(4, 3)->text().contains(QLatin1String("no answer at all")));
    // The chart of the test picked: READ's, with Kavro's DC1 on it.
    table->setCurrentCell(0, 0);
    const CheckTimeline& shown = dialog->chart()->timeline();
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_TRUE(std::any_of(shown.marks.begin(), shown.marks.end(),
                            [](const CheckTimeline::Mark& m) { return m.text == "DC1"; }));
    EXPECT_TRUE(dialog->statusLabel()->text().contains(QLatin1String("failed")));
    EXPECT_EQ(session->engine().settings(), before) << "the panel's settings are back";
}
