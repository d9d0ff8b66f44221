#include "window/KavroApplication.h"

#include "config/AppIdentity.h"
#include "window/DarkStyle.h"
#include "window/KavroSession.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

namespace {

const char kDescription[] =
    "Kavro makes this PC behave like the RS-232 tape reader and punch of a CNC machine control.\n"
    "Without options it opens the port stored in kavro.ini (in ~/Documents/Norvane/Kavro/ when\n"
    "that folder exists, else beside the program).";

} // namespace

int RunKavro(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kavro"));
    QApplication::setOrganizationName(QStringLiteral("Norvane Software"));
    QApplication::setApplicationVersion(LoadAppIdentity().ProgramVersion);
    // The installed desktop entry: lets the desktop show its icon and name for the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.norvane_software.Kavro"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption ini(QStringLiteral("ini"),
                                 QStringLiteral("Use FILE as the settings file instead of kavro.ini "
                                                "in the user files folder."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Open this port instead of the stored one: a "
                                                 "number N, COMn, or a device path."),
                                  QStringLiteral("N|COMn|PATH"));
    parser.addOption(ini);
    parser.addOption(port);
    if (!parser.parse(QApplication::arguments())) {
        std::fprintf(stderr, "kavro: %s\n%s", qPrintable(parser.errorText()),
                     qPrintable(parser.helpText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "kavro: unexpected argument %s\n%s",
                     qPrintable(parser.positionalArguments().constFirst()),
                     qPrintable(parser.helpText()));
        return 2;
    }

    // The dark look for every window, dialogs and message boxes included.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(DarkPalette());
    StartupEnvironment environment;
    environment.settingsFile = parser.value(ini);
    environment.port = parser.value(port);
    int exitCode = 0;
    {
        KavroSession session(std::move(environment));
        session.show();
        exitCode = QApplication::exec();
    }
    return exitCode;
}
