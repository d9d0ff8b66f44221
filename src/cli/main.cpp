#include "cli/CliApplication.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

namespace {

void WriteAll(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    CliEnvironment environment;
    environment.writeOut = [](const QByteArray& bytes) { WriteAll(stdout, bytes); };
    environment.writeErr = [](const QByteArray& bytes) { WriteAll(stderr, bytes); };
    environment.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    environment.outIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    environment.watchSignals = true;
    CliApplication cli(std::move(environment));
    QObject::connect(&cli, &CliApplication::finished, &app, &QCoreApplication::exit);
    cli.start(QCoreApplication::arguments());
    if (cli.isFinished())
        return cli.exitCode();
    return QCoreApplication::exec();
}
