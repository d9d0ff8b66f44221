#pragma once

#include "cli/CliOptions.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// Turns kavro-cli's arguments into CliOptions. Options may stand before or after the command,
// as "--name value" or "--name=value"; "--" ends the options. A value outside an option's list
// is an error that names the option and the values it allows. With --help (or --version) only
// the words themselves must be right: a missing FILE or --check is no error then.
class CliOptionParser {
public:
    struct Result {
        CliOptions options;
        QString error; // empty: the arguments are usable
        bool ok() const { return error.isEmpty(); }
    };

    // arguments: without the program's name.
    static Result parse(const QStringList& arguments);

    // "30", "2.5": seconds, more than zero and at most 10^9, to milliseconds (at least 1); no
    // group separators ("1,000").
    static std::optional<qint64> parseSeconds(const QString& text);
    // --idle-timeout and the shop's IdleTimeout=: seconds to milliseconds, 0 for none, at most
    // kLongestIdleTimeoutMs.
    static constexpr qint64 kLongestIdleTimeoutMs = 2000000000;
    static std::optional<int> parseIdleTimeout(const QString& text);
    // "90s", "15m", "2h", "1h30m", "500ms", or plain seconds, to milliseconds; from 1 to 10^15.
    static std::optional<qint64> parseDuration(const QString& text);
    // "8080", "127.0.0.1:8080", "[::1]:8080", "localhost:8080", "0.0.0.0:0": the address (empty
    // when none is given; "localhost" as typed) and the TCP port (0: any free one).
    static std::optional<std::pair<QString, quint16>> parseHttpEndpoint(const QString& text);
    // Whether an --http address stays on this computer: none, "localhost", 127.0.0.0/8, ::1.
    static bool isLoopbackAddress(const QString& address);
};
