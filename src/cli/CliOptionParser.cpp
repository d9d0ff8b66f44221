#include "cli/CliOptionParser.h"

#include "cli/ShopStep.h"

#include <QHostAddress>
#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// Which commands accept an option.
enum CommandMask : unsigned {
    kRead = 1u << 0,
    kPunch = 1u << 1,
    kSoak = 1u << 2,
    kShop = 1u << 3,
    kCheck = 1u << 4,
    kDnc = 1u << 5,
    kTransfer = kRead | kPunch | kSoak | kDnc, // the commands of one transfer action on one port
    kOne = kTransfer | kCheck,                 // the commands of one control on one port
    kAny = kOne | kShop,
};

unsigned MaskOf(CliCommand command) {
    switch (command) {
    case CliCommand::Read:
        return kRead;
    case CliCommand::Punch:
        return kPunch;
    case CliCommand::Soak:
        return kSoak;
    case CliCommand::Shop:
        return kShop;
    case CliCommand::Check:
        return kCheck;
    case CliCommand::Dnc:
        return kDnc;
    case CliCommand::None:
        break;
    }
    return kAny;
}

struct KnownOption {
    QString name;      // "--baud"
    QString shortName; // "-o", or empty
    unsigned commands; // CommandMask bits
    // Values the option takes; empty when it takes none. Shown in errors and matched without
    // regard to letter case where the option has a fixed list.
    QStringList allowed;
    // Whether the option takes a value that no list covers (a file, a number).
    bool freeValue = false;
};

// A list of allowed values as an error shows them: "7, 8".
QString AllowedText(const QStringList& allowed) {
    return allowed.join(QStringLiteral(", "));
}

int IndexIgnoringCase(const QStringList& list, const QString& text) {
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).compare(text, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

std::vector<KnownOption> Options() {
    return {
        {QStringLiteral("--help"), QStringLiteral("-h"), kAny, {}},
        {QStringLiteral("--version"), QString(), kAny, {}},
        {QStringLiteral("--quiet"), QStringLiteral("-q"), kAny, {}},
        {QStringLiteral("--port"), QString(), kOne, {}, true},
        {QStringLiteral("--ini"), QString(), kAny, {}, true},
        {QStringLiteral("--report"), QString(), kTransfer | kShop, {}, true},
        {QStringLiteral("--trace"), QString(), kTransfer, {}, true},
        {QStringLiteral("--timeout"), QString(), kTransfer, {}, true},
        {QStringLiteral("--idle-timeout"), QString(), kTransfer, {}, true},
        {QStringLiteral("--baud"), QString(), kOne, SettingsText::baudRates()},
        {QStringLiteral("--data-bits"), QString(), kOne, SettingsText::dataBits()},
        {QStringLiteral("--parity"),
         QString(),
         kOne,
         {QStringLiteral("even"), QStringLiteral("odd"), QStringLiteral("none")}},
        {QStringLiteral("--stop-bits"), QString(), kOne, SettingsText::stopBits()},
        {QStringLiteral("--handshake"),
         QString(),
         kOne,
         {QStringLiteral("xon"), QStringLiteral("rts"), QStringLiteral("none")}},
        {QStringLiteral("--code"),
         QString(),
         kOne,
         {QStringLiteral("ascii"), QStringLiteral("iso"), QStringLiteral("eia")}},
        {QStringLiteral("--end"),
         QString(),
         kOne,
         {QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("20")}},
        {QStringLiteral("--drip-feed"), QString(), kOne, {}},
        {QStringLiteral("--dtr-always"), QString(), kOne, {}},
        {QStringLiteral("--rts-always"), QString(), kOne, {}},
        {QStringLiteral("--second-percent"), QString(), kOne, {}},
        {QStringLiteral("--line-rate"), QString(), kOne, {}},
        {QStringLiteral("--control"), QString(), kOne, ControlFamilyText::names()},
        {QStringLiteral("--output"), QStringLiteral("-o"), kRead, {}, true},
        {QStringLiteral("--eol"), QString(), kRead, {QStringLiteral("crlf"), QStringLiteral("lf")}},
        {QStringLiteral("--keep-partial"), QString(), kRead, {}},
        {QStringLiteral("--fail-on"), QString(), kTransfer, {}, true},
        {QStringLiteral("--check"), QString(), kSoak, {}, true},
        {QStringLiteral("--cycles"), QString(), kSoak, {}, true},
        {QStringLiteral("--duration"), QString(), kSoak | kShop, {}, true},
        {QStringLiteral("--program"), QString(), kCheck, {}, true},
        {QStringLiteral("--junit"), QString(), kCheck, {}, true},
        {QStringLiteral("--html"), QString(), kCheck, {}, true},
        {QStringLiteral("--no-line-rate"), QString(), kCheck, {}},
        {QStringLiteral("--print-program"), QString(), kCheck, {}},
        {QStringLiteral("--seed"), QString(), kShop, {}, true},
        {QStringLiteral("--shard"), QString(), kShop, {}, true},
        {QStringLiteral("--http"), QString(), kShop, {}, true},
        {QStringLiteral("--http-token"), QString(), kShop, {}, true},
    };
}

const KnownOption* FindOption(const std::vector<KnownOption>& options, const QString& word) {
    for (const KnownOption& known : options) {
        if (word == known.name || (!known.shortName.isEmpty() && word == known.shortName))
            return &known;
    }
    return nullptr;
}

bool TakesValue(const KnownOption& known) {
    return known.freeValue || !known.allowed.isEmpty();
}

CliCommand CommandNamed(const QString& word) {
    if (word == QLatin1String("read"))
        return CliCommand::Read;
    if (word == QLatin1String("punch"))
        return CliCommand::Punch;
    if (word == QLatin1String("soak"))
        return CliCommand::Soak;
    if (word == QLatin1String("shop"))
        return CliCommand::Shop;
    if (word == QLatin1String("check"))
        return CliCommand::Check;
    if (word == QLatin1String("dnc"))
        return CliCommand::Dnc;
    return CliCommand::None;
}

class Parser {
public:
    explicit Parser(const QStringList& arguments) : m_arguments(arguments) {}

    CliOptionParser::Result run();

private:
    bool takeOption(const QString& word, int& index);
    bool apply(const KnownOption& known, const QString& value);
    bool takePositional(const QString& word);
    bool fail(const QString& message) {
        if (m_result.error.isEmpty())
            m_result.error = message;
        return false;
    }
    bool checkCommand();

    const QStringList& m_arguments;
    const std::vector<KnownOption> m_known = Options();
    CliOptionParser::Result m_result;
    QList<const KnownOption*> m_seen;
};

CliOptionParser::Result Parser::run() {
    bool optionsEnded = false;
    for (int i = 0; i < m_arguments.size(); ++i) {
        const QString& word = m_arguments.at(i);
        if (!optionsEnded && word == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        const bool isOption = !optionsEnded && word.startsWith(QLatin1Char('-')) && word.size() > 1;
        const bool ok = isOption ? takeOption(word, i) : takePositional(word);
        if (!ok)
            break;
    }
    CliOptions& o = m_result.options;
    if (m_result.ok() && !o.help && !o.version)
        checkCommand();
    // An unknown word is an error even with --help; a missing argument is not.
    return m_result;
}

bool Parser::takeOption(const QString& word, int& index) {
    const qsizetype equals = word.indexOf(QLatin1Char('='));
    const QString name = equals > 0 ? word.left(equals) : word;
    const KnownOption* known = FindOption(m_known, name);
    if (!known)
        return fail(QStringLiteral("unknown option %1").arg(name));
    m_seen.append(known);
    if (known->name == QLatin1String("--drip-feed")) {
        // The one option whose value may be left out: "--drip-feed" or "--drip-feed fast".
        QString value;
        if (equals > 0)
            value = word.mid(equals + 1);
        else if (index + 1 < m_arguments.size() &&
                 m_arguments.at(index + 1).compare(QLatin1String("fast"), Qt::CaseInsensitive) == 0)
            value = m_arguments.at(++index);
        if (!value.isEmpty() && value.compare(QLatin1String("fast"), Qt::CaseInsensitive) != 0)
            return fail(
                QStringLiteral("--drip-feed: '%1' is not allowed; allowed: fast (or nothing)")
                    .arg(value));
        m_result.options.settings.dripFeed = true;
        m_result.options.settings.fastDripFeed =
            m_result.options.settings.fastDripFeed || !value.isEmpty();
        return true;
    }
    if (!TakesValue(*known)) {
        if (equals > 0)
            return fail(QStringLiteral("%1 takes no value").arg(known->name));
        return apply(*known, QString());
    }
    QString value;
    if (equals > 0) {
        value = word.mid(equals + 1);
    } else if (index + 1 < m_arguments.size()) {
        value = m_arguments.at(++index);
    } else {
        return fail(known->allowed.isEmpty() ? QStringLiteral("%1 needs a value").arg(known->name)
                                             : QStringLiteral("%1 needs a value; allowed: %2")
                                                   .arg(known->name, AllowedText(known->allowed)));
    }
    if (!known->allowed.isEmpty() && IndexIgnoringCase(known->allowed, value) < 0)
        return fail(QStringLiteral("%1: '%2' is not allowed; allowed: %3")
                        .arg(known->name, value, AllowedText(known->allowed)));
    if (known->freeValue && value.isEmpty())
        return fail(QStringLiteral("%1 needs a value").arg(known->name));
    return apply(*known, value);
}

bool Parser::apply(const KnownOption& known, const QString& value) {
    CliOptions& o = m_result.options;
    CliSettingOverrides& s = o.settings;
    const QString& name = known.name;
    const int listIndex = IndexIgnoringCase(known.allowed, value);
    if (name == QLatin1String("--help")) {
        o.help = true;
    } else if (name == QLatin1String("--version")) {
        o.version = true;
    } else if (name == QLatin1String("--quiet")) {
        o.quiet = true;
    } else if (name == QLatin1String("--port")) {
        o.port = value;
    } else if (name == QLatin1String("--ini")) {
        o.settingsFile = value;
    } else if (name == QLatin1String("--report")) {
        o.reportFile = value;
    } else if (name == QLatin1String("--trace")) {
        o.traceFile = value;
    } else if (name == QLatin1String("--output")) {
        o.outputFile = value;
    } else if (name == QLatin1String("--keep-partial")) {
        o.keepPartial = true;
    } else if (name == QLatin1String("--fail-on")) {
        const std::optional<FailOn> failOn = FailOn::parse(value);
        if (!failOn)
            return fail(QStringLiteral("--fail-on: '%1' is not allowed; allowed: overrun, parity "
                                       "or both, e.g. overrun,parity")
                            .arg(value));
        o.failOn = *failOn;
    } else if (name == QLatin1String("--check")) {
        o.checkFile = value;
    } else if (name == QLatin1String("--timeout")) {
        o.timeoutMs = CliOptionParser::parseSeconds(value);
        if (!o.timeoutMs)
            return fail(QStringLiteral("--timeout: '%1' is not allowed; allowed: seconds above "
                                       "zero, e.g. 30 or 2.5")
                            .arg(value));
    } else if (name == QLatin1String("--idle-timeout")) {
        o.idleTimeoutMs = CliOptionParser::parseIdleTimeout(value);
        if (!o.idleTimeoutMs)
            return fail(QStringLiteral("--idle-timeout: '%1' is not allowed; allowed: seconds, "
                                       "0 for none, e.g. 60")
                            .arg(value));
    } else if (name == QLatin1String("--cycles")) {
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n < 1)
            return fail(QStringLiteral("--cycles: '%1' is not allowed; allowed: a whole number "
                                       "from 1")
                            .arg(value));
        o.cycles = n;
    } else if (name == QLatin1String("--duration")) {
        o.durationMs = CliOptionParser::parseDuration(value);
        if (!o.durationMs)
            return fail(QStringLiteral("--duration: '%1' is not allowed; allowed: a time above "
                                       "zero such as 90s, 15m, 2h or 1h30m")
                            .arg(value));
    } else if (name == QLatin1String("--seed")) {
        const QRegularExpression digits(QStringLiteral("^[0-9]{1,19}$"));
        if (!digits.match(value).hasMatch())
            return fail(QStringLiteral("--seed: '%1' is not allowed; allowed: a whole number "
                                       "from 0")
                            .arg(value));
        o.seed = value.toULongLong();
    } else if (name == QLatin1String("--shard")) {
        const QRegularExpression shard(QStringLiteral("^([0-9]{1,6})/([0-9]{1,6})$"));
        const QRegularExpressionMatch m = shard.match(value);
        const int i = m.hasMatch() ? m.captured(1).toInt() : 0;
        const int n = m.hasMatch() ? m.captured(2).toInt() : 0;
        if (i < 1 || n < 1 || i > n)
            return fail(QStringLiteral("--shard: '%1' is not allowed; allowed: I/N with 1 <= I "
                                       "<= N, e.g. 2/4")
                            .arg(value));
        o.shardIndex = i;
        o.shardCount = n;
    } else if (name == QLatin1String("--http")) {
        const std::optional<std::pair<QString, quint16>> endpoint =
            CliOptionParser::parseHttpEndpoint(value);
        if (!endpoint)
            return fail(QStringLiteral("--http: '%1' is not allowed; allowed: [ADDRESS:]PORT, "
                                       "e.g. 8080, 127.0.0.1:8080 or [::1]:8080 (port 0: any "
                                       "free one)")
                            .arg(value));
        o.httpAddress = endpoint->first;
        o.httpPort = endpoint->second;
    } else if (name == QLatin1String("--http-token")) {
        o.httpTokenFile = value;
    } else if (name == QLatin1String("--baud")) {
        s.baudRate = SettingsText::toBaudRate(value);
    } else if (name == QLatin1String("--data-bits")) {
        s.dataBits = SettingsText::toDataBits(value);
    } else if (name == QLatin1String("--stop-bits")) {
        s.stopBits = SettingsText::toStopBits(value);
    } else if (name == QLatin1String("--parity")) {
        s.parity = static_cast<Parity>(listIndex + 1); // Even, Odd, None follow Unset
    } else if (name == QLatin1String("--handshake")) {
        s.handshake = static_cast<Handshake>(listIndex + 1); // XonXoff, CtsRts, None
    } else if (name == QLatin1String("--code")) {
        s.formatType = listIndex;
    } else if (name == QLatin1String("--end")) {
        s.endCharacter = static_cast<EndCharacter>(listIndex + 1); // Etx, Eot, Dc4
    } else if (name == QLatin1String("--eol")) {
        o.lineEnd = listIndex == 0 ? CliLineEnd::CrLf : CliLineEnd::Lf;
    } else if (name == QLatin1String("--dtr-always")) {
        s.dtrAlways = true;
    } else if (name == QLatin1String("--rts-always")) {
        s.rtsAlways = true;
    } else if (name == QLatin1String("--second-percent")) {
        s.secondPercent = true;
    } else if (name == QLatin1String("--line-rate")) {
        s.emulateLineRate = true;
    } else if (name == QLatin1String("--control")) {
        s.control = static_cast<ControlFamily>(listIndex);
    } else if (name == QLatin1String("--no-line-rate")) {
        o.lineRateOff = true;
    } else if (name == QLatin1String("--program")) {
        o.programFile = value;
    } else if (name == QLatin1String("--junit")) {
        o.junitFile = value;
    } else if (name == QLatin1String("--html")) {
        o.htmlFile = value;
    } else if (name == QLatin1String("--print-program")) {
        o.printProgram = true;
    }
    return true;
}

bool Parser::takePositional(const QString& word) {
    CliOptions& o = m_result.options;
    if (o.command == CliCommand::None) {
        o.command = CommandNamed(word);
        if (o.command == CliCommand::None)
            return fail(
                QStringLiteral("unknown command '%1'; commands: read, punch, soak, shop, check, dnc")
                    .arg(word));
        return true;
    }
    if (o.command == CliCommand::Punch && o.programFile.isEmpty()) {
        o.programFile = word;
        return true;
    }
    if (o.command == CliCommand::Shop && o.shopFile.isEmpty()) {
        o.shopFile = word;
        return true;
    }
    if (o.command == CliCommand::Dnc && o.dncArguments.size() < 2) {
        o.dncArguments.append(word);
        return true;
    }
    return fail(QStringLiteral("unexpected argument '%1'").arg(word));
}

bool Parser::checkCommand() {
    const CliOptions& o = m_result.options;
    if (o.command == CliCommand::None)
        return fail(QStringLiteral("no command; commands: read, punch, soak, shop, check, dnc"));
    const QString command = CliCommandName(o.command);
    for (const KnownOption* known : m_seen) {
        if (!(known->commands & MaskOf(o.command)))
            return fail(QStringLiteral("%1 is not an option of %2").arg(known->name, command));
    }
    if (o.command == CliCommand::Punch && o.programFile.isEmpty())
        return fail(QStringLiteral("punch needs the program FILE to send"));
    if (o.command == CliCommand::Shop && o.shopFile.isEmpty())
        return fail(QStringLiteral("shop needs the CONFIG file naming its machines"));
    if (o.command == CliCommand::Soak && o.checkFile.isEmpty())
        return fail(QStringLiteral("soak needs --check REF, the program the host sends"));
    if (o.settings.emulateLineRate && o.lineRateOff)
        return fail(QStringLiteral("--line-rate and --no-line-rate exclude each other"));
    if (o.command == CliCommand::Check && o.printProgram &&
        (!o.port.isEmpty() || !o.junitFile.isEmpty() || !o.htmlFile.isEmpty() ||
         !o.programFile.isEmpty()))
        return fail(QStringLiteral("--print-program only writes the built-in program"));
    if (o.cycles && o.durationMs)
        return fail(QStringLiteral("--cycles and --duration exclude each other"));
    if (o.command == CliCommand::Dnc) {
        if (o.dncArguments.isEmpty())
            return fail(QStringLiteral("dnc needs RATE, the blocks it executes per second"));
        // The same check as a shop script's dnc step.
        QString error;
        const std::optional<ShopStep> step =
            ShopStep::parse(QStringLiteral("dnc ") + o.dncArguments.join(QLatin1Char(' ')), &error);
        if (!step || step->kind != ShopStep::Kind::Dnc)
            return fail(error);
        m_result.options.dncBlocksPerSecond = step->dnc.blocksPerSecond;
        m_result.options.dncBufferBytes = step->dnc.bufferBytes;
    }
    if (!o.httpTokenFile.isEmpty() && !o.httpPort)
        return fail(QStringLiteral("--http-token needs --http"));
    if (o.httpPort && o.httpTokenFile.isEmpty() &&
        !CliOptionParser::isLoopbackAddress(o.httpAddress))
        return fail(QStringLiteral("--http %1 is reachable from other computers: give "
                                   "--http-token FILE, the token every request must carry")
                        .arg(o.httpAddress));
    return true;
}

} // namespace

CliOptionParser::Result CliOptionParser::parse(const QStringList& arguments) {
    return Parser(arguments).run();
}

std::optional<qint64> CliOptionParser::parseSeconds(const QString& text) {
    // "1,000" is no number of seconds: the C locale would read its comma as a group separator
    // and make a thousand of what may have been meant as one.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double seconds = c.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > 1e9)
        return std::nullopt;
    return std::max<qint64>(1, std::llround(seconds * 1000));
}

std::optional<int> CliOptionParser::parseIdleTimeout(const QString& text) {
    bool ok = false;
    const double seconds = QLocale::c().toDouble(text.trimmed(), &ok);
    if (ok && seconds == 0)
        return 0;
    const std::optional<qint64> ms = parseSeconds(text);
    if (!ms || *ms > kLongestIdleTimeoutMs)
        return std::nullopt;
    return int(*ms);
}

std::optional<qint64> CliOptionParser::parseDuration(const QString& text) {
    const QRegularExpression whole(QStringLiteral("^(?:[0-9]+(?:\\.[0-9]+)?(?:ms|h|m|s)?)+$"));
    const QRegularExpression part(QStringLiteral("([0-9]+(?:\\.[0-9]+)?)(ms|h|m|s)?"));
    const QString trimmed = text.trimmed().toLower();
    if (trimmed.isEmpty() || !whole.match(trimmed).hasMatch())
        return std::nullopt;
    double ms = 0;
    auto it = part.globalMatch(trimmed);
    int parts = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const double value = QLocale::c().toDouble(m.captured(1));
        const QString unit = m.captured(2);
        // A bare number is seconds, but only on its own: "1h30" is no time.
        if (unit.isEmpty() && parts > 0)
            return std::nullopt;
        const double factor = unit == QLatin1String("h")    ? 3600000.0
                              : unit == QLatin1String("m")  ? 60000.0
                              : unit == QLatin1String("ms") ? 1.0
                                                            : 1000.0;
        ms += value * factor;
        ++parts;
    }
    if (ms < 1 || ms > 1e15)
        return std::nullopt;
    return std::llround(ms);
}

std::optional<std::pair<QString, quint16>> CliOptionParser::parseHttpEndpoint(const QString& text) {
    QString address;
    QString port = text;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1String("]:"));
        if (close < 0)
            return std::nullopt;
        address = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else if (const qsizetype colon = text.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        address = text.left(colon);
        port = text.mid(colon + 1);
        if (address.contains(QLatin1Char(':'))) // IPv6 needs its brackets
            return std::nullopt;
    }
    bool ok = false;
    const uint number = port.toUInt(&ok);
    if (!ok || number > 65535 || port.startsWith(QLatin1Char('+')))
        return std::nullopt;
    if (!address.isEmpty() && address != QLatin1String("localhost") &&
        QHostAddress(address).isNull())
        return std::nullopt;
    return std::make_pair(address, static_cast<quint16>(number));
}

bool CliOptionParser::isLoopbackAddress(const QString& address) {
    return address.isEmpty() || address == QLatin1String("localhost") ||
           QHostAddress(address).isLoopback();
}
