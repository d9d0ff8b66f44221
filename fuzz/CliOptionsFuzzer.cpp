// Fuzzes kavro-cli's argument parser (CliOptionParser) with any argument list: the input split at
// NUL bytes, each argument decoded from its bytes as main() decodes them (FileNameCodec). Checks:
//  - parsing is deterministic: the same arguments give the same options and the same error;
//  - an accepted list is usable: a command (unless --help or --version), punch with its FILE,
//    shop with its CONFIG, soak with its --check REF, never --cycles with --duration, --cycles
//    from 1, --timeout from 1 ms to 10^12 ms, --duration from 1 ms to 10^15 ms;
//  - every file name an option takes is exactly an argument (or the part of one after "="), and
//    each argument's bytes come back from its text (encode(decode(bytes)) == bytes): a name is
//    never written or read under another;
//  - parseDuration and parseSeconds of any argument accept only what is within their ranges,
//    and read back what they gave: parseDuration("<n>ms") == n, parseSeconds of the seconds
//    written out with three decimals == the milliseconds.

#include "cli/CliOptionParser.h"
#include "text/FileNameCodec.h"

#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Whether a value an option took is an argument, or the part of one after its first "=".
bool IsArgumentOrValue(const QString& value, const QStringList& arguments) {
    if (value.isEmpty())
        return true;
    for (const QString& argument : arguments) {
        if (argument == value)
            return true;
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        if (equals > 0 && argument.mid(equals + 1) == value)
            return true;
    }
    return false;
}

void CheckDurations(const QString& text) {
    const std::optional<qint64> duration = CliOptionParser::parseDuration(text);
    Check(duration == CliOptionParser::parseDuration(text), "parseDuration is deterministic");
    if (duration) {
        Check(*duration >= 1 && *duration <= 1000000000000000LL, "a duration within its range");
        Check(CliOptionParser::parseDuration(QString::number(*duration) + QStringLiteral("ms")) ==
                  duration,
              "a duration reads back in milliseconds");
    }
    const std::optional<qint64> seconds = CliOptionParser::parseSeconds(text);
    if (seconds) {
        Check(*seconds >= 1 && *seconds <= 1000000000000LL, "seconds within their range");
        const QString written = QString::number(double(*seconds) / 1000.0, 'f', 3);
        Check(CliOptionParser::parseSeconds(written) == seconds, "seconds read back");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringList arguments;
    for (const QByteArray& bytes : input.split('\0')) {
        const QString argument = FileNameCodec::decode(bytes);
        Check(FileNameCodec::encode(argument) == bytes, "an argument's bytes come back");
        arguments.append(argument);
    }

    const CliOptionParser::Result first = CliOptionParser::parse(arguments);
    const CliOptionParser::Result second = CliOptionParser::parse(arguments);
    Check(first.error == second.error && first.options == second.options,
          "parsing is deterministic");
    for (const QString& argument : arguments)
        CheckDurations(argument);
    if (!first.ok())
        return 0;

    const CliOptions& o = first.options;
    if (!o.help && !o.version) {
        Check(o.command != CliCommand::None, "an accepted list has a command");
        Check(o.command != CliCommand::Punch || !o.programFile.isEmpty(), "punch has its FILE");
        Check(o.command != CliCommand::Shop || !o.shopFile.isEmpty(), "shop has its CONFIG");
        Check(o.command != CliCommand::Soak || !o.checkFile.isEmpty(), "soak has its REF");
        Check(!(o.cycles && o.durationMs), "--cycles and --duration exclude each other");
    }
    Check(!o.cycles || *o.cycles >= 1, "--cycles from 1");
    Check(!o.timeoutMs || (*o.timeoutMs >= 1 && *o.timeoutMs <= 1000000000000LL),
          "--timeout within its range");
    Check(!o.durationMs || (*o.durationMs >= 1 && *o.durationMs <= 1000000000000000LL),
          "--duration within its range");
    for (const QString* name : {&o.outputFile, &o.programFile, &o.shopFile, &o.checkFile,
                                &o.reportFile, &o.traceFile, &o.settingsFile, &o.port})
        Check(IsArgumentOrValue(*name, arguments), "a file name is exactly an argument");
    return 0;
}
