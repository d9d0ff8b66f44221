#include "cli/ShopStep.h"

#include <algorithm>

namespace {

// A number with up to seven digits and up to three decimals ("90", "0.25"), in thousandths.
std::optional<qint64> Thousandths(const QString& text) {
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    const QString whole = dot < 0 ? text : text.left(dot);
    const QString decimals = dot < 0 ? QString() : text.mid(dot + 1);
    const auto digits = [](const QString& part) {
        return std::all_of(part.cbegin(), part.cend(),
                           [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    };
    if (whole.isEmpty() || whole.size() > 7 || !digits(whole) || decimals.size() > 3 ||
        !digits(decimals) || (dot >= 0 && decimals.isEmpty()))
        return std::nullopt;
    qint64 value = whole.toLongLong() * 1000;
    for (int i = 0, scale = 100; i < decimals.size(); ++i, scale /= 10)
        value += (decimals.at(i).unicode() - '0') * scale;
    return value;
}

// Seconds as milliseconds: from 0 to a week.
std::optional<qint64> Milliseconds(const QString& text) {
    const std::optional<qint64> ms = Thousandths(text);
    if (!ms || *ms > ShopStep::kMaxMs)
        return std::nullopt;
    return ms;
}

std::optional<double> Number(const QString& text) {
    const std::optional<qint64> thousandths = Thousandths(text);
    if (!thousandths)
        return std::nullopt;
    return static_cast<double>(*thousandths) / 1000.0;
}

std::optional<qint64> WholeNumber(const QString& text) {
    if (text.contains(QLatin1Char('.')))
        return std::nullopt;
    const std::optional<qint64> thousandths = Thousandths(text);
    if (!thousandths)
        return std::nullopt;
    return *thousandths / 1000;
}

bool Fail(QString* error, const QString& step, const QString& why) {
    *error = QStringLiteral("'%1': %2").arg(step, why);
    return false;
}

} // namespace

QString ShopStep::allowedText() {
    return QStringLiteral("read, punch FILE, soak, dnc RATE [BUFFER], reset, delete, wait T, "
                          "wait A..B, unplug T, power-off T, repeat, repeat N");
}

std::optional<ShopStep> ShopStep::parse(const QString& written, QString* error) {
    ShopStep step;
    step.text = written.trimmed();
    const QString& text = step.text;
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    const QString word = (space < 0 ? text : text.left(space)).toLower();
    const QString rest = space < 0 ? QString() : text.mid(space + 1).trimmed();
    const QStringList args = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const auto noArguments = [&](Kind kind) -> std::optional<ShopStep> {
        if (!args.isEmpty()) {
            Fail(error, text, QStringLiteral("%1 takes nothing after it").arg(word));
            return std::nullopt;
        }
        step.kind = kind;
        return step;
    };
    const auto seconds = [&](Kind kind) -> std::optional<ShopStep> {
        const std::optional<qint64> ms = args.size() == 1 ? Milliseconds(args[0]) : std::nullopt;
        if (!ms) {
            Fail(error, text,
                 QStringLiteral("%1 takes one time T in seconds, 0 to 604800").arg(word));
            return std::nullopt;
        }
        step.kind = kind;
        step.minMs = step.maxMs = *ms;
        return step;
    };

    if (word == QLatin1String("read"))
        return noArguments(Kind::Read);
    if (word == QLatin1String("soak"))
        return noArguments(Kind::Soak);
    if (word == QLatin1String("reset"))
        return noArguments(Kind::Reset);
    if (word == QLatin1String("delete"))
        return noArguments(Kind::Delete);
    if (word == QLatin1String("punch")) {
        if (rest.isEmpty()) {
            Fail(error, text, QStringLiteral("punch takes the program file: punch FILE"));
            return std::nullopt;
        }
        step.kind = Kind::Punch;
        step.file = rest;
        return step;
    }
    if (word == QLatin1String("unplug"))
        return seconds(Kind::Unplug);
    if (word == QLatin1String("power-off"))
        return seconds(Kind::PowerOff);
    if (word == QLatin1String("wait")) {
        if (args.size() == 1 && args[0].contains(QLatin1String(".."))) {
            const qsizetype dots = args[0].indexOf(QLatin1String(".."));
            const std::optional<qint64> a = Milliseconds(args[0].left(dots));
            const std::optional<qint64> b = Milliseconds(args[0].mid(dots + 2));
            if (!a || !b || *a > *b) {
                Fail(error, text,
                     QStringLiteral("wait A..B takes two times in seconds, A at most B"));
                return std::nullopt;
            }
            step.kind = Kind::Wait;
            step.minMs = *a;
            step.maxMs = *b;
            return step;
        }
        return seconds(Kind::Wait);
    }
    if (word == QLatin1String("repeat")) {
        step.kind = Kind::Repeat;
        if (args.isEmpty())
            return step;
        const std::optional<qint64> n = args.size() == 1 ? WholeNumber(args[0]) : std::nullopt;
        if (!n || *n < 1 || *n > kMaxRepeats) {
            Fail(error, text,
                 QStringLiteral("repeat takes nothing (for ever) or a count N, 1 to %1")
                     .arg(kMaxRepeats));
            return std::nullopt;
        }
        step.repeats = static_cast<int>(*n);
        return step;
    }
    if (word == QLatin1String("dnc")) {
        const std::optional<double> rate = !args.isEmpty() ? Number(args[0]) : std::nullopt;
        if (args.isEmpty() || args.size() > 2 || !rate ||
            *rate < DncSettings::kMinBlocksPerSecond || *rate > DncSettings::kMaxBlocksPerSecond) {
            Fail(error, text,
                 QStringLiteral("dnc takes RATE (blocks per second, %1 to %2) and optionally "
                                "BUFFER (bytes)")
                     .arg(DncSettings::kMinBlocksPerSecond)
                     .arg(DncSettings::kMaxBlocksPerSecond));
            return std::nullopt;
        }
        step.kind = Kind::Dnc;
        step.dnc.blocksPerSecond = *rate;
        if (args.size() == 2) {
            const std::optional<qint64> bytes = WholeNumber(args[1]);
            if (!bytes || *bytes < DncSettings::kMinBufferBytes ||
                *bytes > DncSettings::kMaxBufferBytes) {
                Fail(error, text,
                     QStringLiteral("BUFFER is the input buffer in bytes, %1 to %2")
                         .arg(DncSettings::kMinBufferBytes)
                         .arg(DncSettings::kMaxBufferBytes));
                return std::nullopt;
            }
            step.dnc.bufferBytes = *bytes;
        }
        return step;
    }
    Fail(error, text, QStringLiteral("no such step; allowed: %1").arg(allowedText()));
    return std::nullopt;
}

std::optional<QList<ShopStep>> ShopStep::parseScript(const QString& script, QString* error) {
    QList<ShopStep> steps;
    const QStringList parts = script.split(QLatin1Char(';'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString part = parts[i].trimmed();
        if (part.isEmpty()) {
            *error = QStringLiteral("step %1 is empty; steps are separated by ';'").arg(i + 1);
            return std::nullopt;
        }
        if (!steps.isEmpty() &&
            (steps.last().kind == Kind::Repeat || steps.last().kind == Kind::Soak)) {
            *error = QStringLiteral("'%1': no step can follow '%2', it would never run")
                         .arg(part, steps.last().text);
            return std::nullopt;
        }
        std::optional<ShopStep> step = parse(part, error);
        if (!step)
            return std::nullopt;
        steps.append(*step);
    }
    return steps;
}
