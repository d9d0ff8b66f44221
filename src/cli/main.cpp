#include "cli/CliApplication.h"
#include "cli/CliCoreApplication.h"
#include "text/FileNameCodec.h"

#include <cstdio>
#include <new>
#include <unistd.h>

namespace {

void WriteAll(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv) {
    // Qt's own event loop rather than GLib's: a shop of a thousand machines posts hundreds of
    // thousands of events a second, and GLib's loop writes its wake-up descriptor for each of
    // them and walks every descriptor's source on every pass. Nothing here needs GLib.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    CliCoreApplication app(argc, argv);
    CliEnvironment environment;
    environment.writeOut = [](const QByteArray& bytes) { WriteAll(stdout, bytes); };
    environment.writeErr = [](const QByteArray& bytes) { WriteAll(stderr, bytes); };
    environment.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    environment.outIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    environment.watchSignals = true;
    // The arguments as given: QCoreApplication::arguments() would turn each byte of a file name
    // that is no UTF-8 into U+FFFD, and "-o $'\xff.nc'" would write another file.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(FileNameCodec::decode(argv[i]));
    CliApplication cli(std::move(environment));
    QObject::connect(&cli, &CliApplication::finished, &app, &QCoreApplication::exit);
    app.setOutOfMemoryHandler([&cli] { cli.abandonForMemory(); });
    try {
        cli.start(arguments);
    } catch (const std::bad_alloc&) {
        cli.abandonForMemory();
    }
    if (cli.isFinished())
        return cli.exitCode();
    return QCoreApplication::exec();
}
