// Usage: dialog-screenshots OUTPUT_FOLDER
// Writes message-box.png (ShowMessageBox with a file name) and window-menu.png (the window menu
// after the main window's first activation) into OUTPUT_FOLDER.
#include "window/MessageDialog.h"
#include "window/WindowMenu.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

bool saveMessageBox(const QString& folder) {
    bool saved = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<MessageDialog*>(QApplication::activeModalWidget());
        if (!box)
            return;
        saved = box->grab().save(folder + QStringLiteral("/message-box.png"));
        box->findChild<QPushButton*>(QStringLiteral("Button3"))->click();
    });
    ShowMessageBox(QStringLiteral("File not found"),
                   QStringLiteral("/home/op/Documents/Norvane/Kavro/test.nc"));
    return saved;
}

bool saveWindowMenu(const QString& folder) {
    QWidget window;
    window.resize(557, 446);
    window.show();
    WindowMenu windowMenu(&window);
    windowMenu.BuildOnce();
    windowMenu.popup(window.mapToGlobal(QPoint(20, 20)));
    QApplication::processEvents();
    const bool saved = windowMenu.menu()->grab().save(folder + QStringLiteral("/window-menu.png"));
    windowMenu.menu()->hide();
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: dialog-screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const bool ok = saveMessageBox(folder) && saveWindowMenu(folder);
    return ok ? 0 : 1;
}
