// Renders docs/about.png (the About box while it animates) and docs/port-list.png (the port list
// with friendly names, its drop-down open) from made-up ports. Needs a real display (Xvfb), as
// the open drop-down is a window of its own.
//
//   kavro_screenshots [FOLDER]
//   kavro_screenshots --grab FILE [--area X,Y,W,H] [--wait-ms N]
//
// --grab saves what the display shows (the whole screen, or an area of it) after waiting, for
// pictures of running programs (tools/screenshots/desktop-pictures takes them).
#include "config/AppIdentity.h"
#include "device/naming/LinuxPortListProvider.h"
#include "device/naming/PortDiscovery.h"
#include "window/AboutDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>

namespace {

constexpr int kAboutFrameMs = 2600;
constexpr int kPopupSettleMs = 500;

void RunEventsFor(int ms) {
    const QDeadlineTimer until(ms);
    while (!until.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QPixmap GrabScreenArea(const QRect& area) {
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                        area.height());
}

bool SaveAbout(const QString& folder) {
    AboutDialog box(LoadAppIdentity());
    box.move(40, 40);
    box.show();
    RunEventsFor(kAboutFrameMs);
    return GrabScreenArea(box.geometry()).save(folder + "/about.png");
}

bool SavePortList(const QString& folder) {
    const LinuxPortListProvider ports(
        {{7, "/dev/pts/3"}},
        {{"/dev/ttyS0", ""}, {"/dev/ttyUSB0", "FT232R USB UART"}, {"/dev/ttyACM0", "Arduino Uno"}});

    QWidget window;
    window.setWindowTitle("Kavro");
    auto* row = new QHBoxLayout(&window);
    row->addWidget(new QLabel("Port"));
    auto* combo = new QComboBox;
    combo->setObjectName("CommPortCombo");
    combo->setEditable(true);
    combo->addItems(PortListEntries(ports.ports()));
    combo->setCurrentIndex(2);
    combo->setMinimumWidth(320);
    row->addWidget(combo, 1);
    window.move(20, 20);
    window.show();
    RunEventsFor(kPopupSettleMs);
    combo->showPopup();
    RunEventsFor(kPopupSettleMs);

    QRect area = window.frameGeometry();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible())
            area |= top->frameGeometry();
    }
    return GrabScreenArea(area.adjusted(-8, -8, 8, 8)).save(folder + "/port-list.png");
}

} // namespace

// --grab FILE [--area X,Y,W,H] [--wait-ms N]
int GrabScreen(const QStringList& arguments) {
    const QString file = arguments.value(arguments.indexOf(QStringLiteral("--grab")) + 1);
    const int areaAt = arguments.indexOf(QStringLiteral("--area"));
    const int waitAt = arguments.indexOf(QStringLiteral("--wait-ms"));
    QRect area = QGuiApplication::primaryScreen()->geometry();
    if (areaAt > 0) {
        const QStringList parts = arguments.value(areaAt + 1).split(QLatin1Char(','));
        if (parts.size() == 4)
            area = QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    }
    if (waitAt > 0)
        RunEventsFor(arguments.value(waitAt + 1).toInt());
    const bool saved = !file.isEmpty() && GrabScreenArea(area).save(file);
    QTextStream(stdout) << (saved ? "saved " + file : QStringLiteral("failed")) << '\n';
    return saved ? 0 : 1;
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (QApplication::arguments().contains(QStringLiteral("--grab")))
        return GrabScreen(QApplication::arguments());
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const bool saved = SaveAbout(folder) && SavePortList(folder);
    QTextStream(stdout) << (saved ? "saved to " + folder : QStringLiteral("failed")) << '\n';
    return saved ? 0 : 1;
}
