#include "window/KavroApplication.h"

#include "config/AppIdentity.h"
#include "window/DarkStyle.h"
#include "window/KavroGuiApplication.h"
#include "window/KavroSession.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

namespace {

const char kDescription[] =
    "Kavro makes this PC behave like the RS-232 tape reader and punch of a CNC machine control.\n"
    "Without options it opens the port stored in kavro.ini: in ~/Documents/Norvane/Kavro/ when\n"
    "that folder exists, else beside the program where a kavro.ini is kept or the folder is\n"
    "yours, else in ~/.config/kavro/.";

// The options of the window program, into a parser (the same for the answer without a display
// and for the start of the window).
struct KavroOptions {
    QCommandLineOption ini{QStringLiteral("ini"),
                           QStringLiteral("Use FILE as the settings file instead of kavro.ini in "
                                          "the user files folder."),
                           QStringLiteral("FILE")};
    QCommandLineOption port{QStringLiteral("port"),
                            QStringLiteral("Open this port instead of the stored one: a COM "
                                           "number (through [Ports] and the Linux numbering), "
                                           "a device path, or a network port: "
                                           "tcp-listen:[ADDR:]PORT, tcp:HOST:PORT, "
                                           "rfc2217-listen:[ADDR:]PORT, rfc2217:HOST:PORT."),
                            QStringLiteral("N|COMn|PATH|NET")};

    void addTo(QCommandLineParser& parser) const {
        parser.setApplicationDescription(QString::fromLatin1(kDescription));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption(ini);
        parser.addOption(port);
    }
};

void NameTheApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("Kavro"));
    QCoreApplication::setOrganizationName(QStringLiteral("Norvane Software"));
    QCoreApplication::setApplicationVersion(LoadAppIdentity().ProgramVersion);
}

bool AsksForHelpOrVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--")
            break;
        if (argument == "-h" || argument == "-?" || argument == "--help" ||
            argument == "--help-all" || argument == "-v" || argument == "--version")
            return true;
    }
    return false;
}

} // namespace

int RunKavro(int argc, char** argv) {
    // --help and --version answer on a terminal without a display: they are handled before the
    // window system is reached (which would abort without one).
    if (AsksForHelpOrVersion(argc, argv)) {
        QCoreApplication app(argc, argv);
        NameTheApplication();
        QCommandLineParser parser;
        const KavroOptions options;
        options.addTo(parser);
        parser.parse(QCoreApplication::arguments());
        if (parser.isSet(QStringLiteral("version")))
            parser.showVersion();
        parser.showHelp(0);
    }

    KavroGuiApplication app(argc, argv);
    NameTheApplication();
    // The installed desktop entry: lets the desktop show its icon and name for the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.norvane_software.Kavro"));

    QCommandLineParser parser;
    const KavroOptions options;
    options.addTo(parser);
    if (!parser.parse(QApplication::arguments())) {
        std::fprintf(stderr, "kavro: %s\n%s", qPrintable(parser.errorText()),
                     qPrintable(parser.helpText()));
        return 2;
    }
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
    environment.settingsFile = parser.value(options.ini);
    environment.port = parser.value(options.port);
    int exitCode = 0;
    {
        KavroSession session(std::move(environment));
        session.show();
        exitCode = QApplication::exec();
    }
    return exitCode;
}
