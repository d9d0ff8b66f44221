#include "window/KavroApplication.h"

#include "window/KavroSession.h"
#include "window/DarkStyle.h"

#include <QApplication>

int RunKavro(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kavro"));
    QApplication::setOrganizationName(QStringLiteral("Norvane Software"));
    // The dark look for every window, dialogs and message boxes included.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(DarkPalette());
    int exitCode = 0;
    {
        KavroSession session;
        session.show();
        exitCode = QApplication::exec();
    }
    return exitCode;
}
