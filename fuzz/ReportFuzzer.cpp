// Fuzzes kavro-cli's JSON report (TransferReport) with any input: settings with any values (list
// entries out of range too), texts of any UTF-16 units (lone surrogates included, as a file name
// whose bytes are no UTF-8 gives them) or of any bytes read as a file name, counters of any
// value, soak cycles with their mismatches, and the wire's measurements (times that go forward,
// as the monotonic clock gives them). Checks:
//  - the report is UTF-8 that QJsonDocument reads without error, an object;
//  - read back, it holds the same values: every text as it was, but each lone surrogate as
//    U+FFFD (so that no reader meets "\udcff"), every whole number exactly (any qint64), every
//    finite number exactly, null where a number was not finite;
//  - the counters are where the report puts them.

#include "cli/TransferReport.h"
#include "text/FileNameCodec.h"

#include <QJsonDocument>
#include <QStringDecoder>
#include <QVariant>
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

QString AnyText(FuzzedDataProvider& input) {
    const std::string raw = input.ConsumeRandomLengthString(48);
    if (input.ConsumeBool())
        return FileNameCodec::decode(QByteArrayView(raw.data(), qsizetype(raw.size())));
    QString text;
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
        text += QChar(char16_t(quint8(raw[i]) | (quint8(raw[i + 1]) << 8)));
    return text;
}

// What the report promises for a text: each lone surrogate as U+FFFD, written out here again.
QString Expected(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else {
            out += c.isSurrogate() ? QChar(QChar::ReplacementCharacter) : c;
        }
    }
    return out;
}

// Whether a value read back is what the report held; where is the path of the first difference.
bool Same(const QJsonValue& held, const QJsonValue& read, QString* where) {
    const auto differs = [where](const QString& at) {
        where->prepend(at);
        return false;
    };
    switch (held.type()) {
    case QJsonValue::String:
        return (read.isString() && read.toString() == Expected(held.toString())) ||
               differs(QStringLiteral(" (a text)"));
    case QJsonValue::Double: {
        // A whole number (qint64) must come back exactly; a double as the same double (written
        // in its shortest form, which may read back as a whole number: 1.4e18 is
        // "1400000000000000000").
        if (held.toVariant().metaType() == QMetaType::fromType<qlonglong>())
            return (read.isDouble() && read.toVariant().metaType() == held.toVariant().metaType() &&
                    read.toInteger() == held.toInteger()) ||
                   differs(QStringLiteral(" (a whole number)"));
        const double d = held.toDouble();
        return (std::isfinite(d) ? read.isDouble() && read.toDouble() == d : read.isNull()) ||
               differs(QStringLiteral(" (a number)"));
    }
    case QJsonValue::Array: {
        const QJsonArray a = held.toArray();
        const QJsonArray b = read.toArray();
        if (!read.isArray() || a.size() != b.size())
            return differs(QStringLiteral(" (an array)"));
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (!Same(a.at(i), b.at(i), where))
                return differs(QStringLiteral("[%1]").arg(i));
        }
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject a = held.toObject();
        const QJsonObject b = read.toObject();
        if (!read.isObject() || a.size() != b.size())
            return differs(QStringLiteral(" (an object)"));
        for (auto it = a.begin(); it != a.end(); ++it) {
            if (!b.contains(it.key()) || !Same(it.value(), b.value(it.key()), where))
                return differs(QLatin1Char('.') + it.key());
        }
        return true;
    }
    default:
        return held == read || differs(QStringLiteral(" (a value)"));
    }
}

ControlSettings AnySettings(FuzzedDataProvider& input) {
    ControlSettings s;
    if (input.ConsumeBool())
        s.baudRate = input.ConsumeIntegral<int>();
    else
        s.baudRate.reset();
    s.dataBits = input.ConsumeBool() ? std::optional(input.ConsumeIntegral<int>()) : std::nullopt;
    s.stopBits = input.ConsumeBool() ? std::optional(input.ConsumeIntegral<int>()) : std::nullopt;
    s.parity = Parity(input.ConsumeIntegralInRange(0, 5));
    s.handshake = Handshake(input.ConsumeIntegralInRange(0, 5));
    s.endCharacter = EndCharacter(input.ConsumeIntegralInRange(0, 5));
    s.formatType = input.ConsumeIntegral<int>();
    s.dripFeed = input.ConsumeBool();
    s.fastDripFeed = input.ConsumeBool();
    s.dtrAlways = input.ConsumeBool();
    s.ctsAlways = input.ConsumeBool();
    s.secondPercent = input.ConsumeBool();
    s.checkLines = input.ConsumeBool();
    return s;
}

WireStats AnyStats(FuzzedDataProvider& input, qint64* nowUs) {
    constexpr qint64 kLatest = qint64(1) << 52;
    WireStats s;
    s.setup.transfer = WireSetup::Transfer(input.ConsumeIntegralInRange(0, 2));
    s.setup.baud = input.ConsumeIntegral<int>();
    s.setup.dataBits = input.ConsumeIntegralInRange(-20, 20);
    s.setup.stopBits = input.ConsumeIntegralInRange(-20, 20);
    s.setup.parity = "NEOX"[input.ConsumeIntegralInRange(0, 3)];
    s.setup.overrunLimit = input.ConsumeIntegral<int>();
    s.startUs = input.ConsumeBool() ? -1 : input.ConsumeIntegralInRange<qint64>(0, kLatest);
    *nowUs = qMax<qint64>(0, s.startUs) + input.ConsumeIntegralInRange<qint64>(0, kLatest);
    s.endUs = input.ConsumeBool() ? -1 : input.ConsumeIntegralInRange<qint64>(0, *nowUs);
    for (qint64* counter : {&s.bytesReceived,      &s.bytesSent,         &s.linesReceived,
                            &s.linesSent,          &s.parityErrors,      &s.holds,
                            &s.maxOverrun,         &s.overrunsOverLimit, &s.pausedHolds,
                            &s.longestPauseUs,     &s.rtsHolds,          &s.maxAfterRtsOff,
                            &s.reactions,          &s.reactionSumUs,     &s.longestReactionUs,
                            &s.shortestReactionUs, &s.hostHolds,         &s.maxAfterHostHold,
                            &s.idleGaps,           &s.longestIdleUs})
        *counter = input.ConsumeIntegral<qint64>();
    const int holds = input.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < holds; ++i) {
        WireHold h;
        h.source = WireHold::Source(input.ConsumeIntegralInRange(0, 3));
        h.end = WireHold::End(input.ConsumeIntegralInRange(0, 2));
        h.atUs = input.ConsumeIntegralInRange<qint64>(0, kLatest);
        h.characters = input.ConsumeIntegral<qint64>();
        h.pauseUs = input.ConsumeIntegral<qint64>();
        h.overLimit = input.ConsumeBool();
        s.recentHolds.push_back(h);
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    TransferReport report(AnyText(input), AnyText(input), AnyText(input));
    report.setSettings(AnySettings(input));
    report.setPort(AnyText(input), AnyText(input));
    TransferCounters counters;
    counters.bytesReceived = input.ConsumeIntegral<qint64>();
    counters.bytesSent = input.ConsumeIntegral<qint64>();
    counters.linesReceived = input.ConsumeIntegral<qint64>();
    counters.linesSent = input.ConsumeIntegral<qint64>();
    counters.dc1Sent = input.ConsumeIntegral<int>();
    counters.dc3Sent = input.ConsumeIntegral<int>();
    counters.dc4Sent = input.ConsumeIntegral<int>();
    report.setTransfer(counters, input.ConsumeIntegral<qint64>(), input.ConsumeIntegral<qint64>(),
                       input.ConsumeIntegral<qint64>());
    QList<SoakCycle> cycles;
    const int cycleCount = input.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < cycleCount; ++i) {
        SoakCycle c;
        c.number = input.ConsumeIntegral<int>();
        c.complete = input.ConsumeBool();
        c.end = AnyText(input);
        c.bytesReceived = input.ConsumeIntegral<qint64>();
        c.linesReceived = input.ConsumeIntegral<qint64>();
        c.elapsedMs = input.ConsumeIntegral<qint64>();
        const int mismatches = input.ConsumeIntegralInRange(0, 3);
        for (int m = 0; m < mismatches; ++m)
            c.mismatches.append(AnyText(input));
        cycles.append(c);
    }
    report.setCycles(cycles);
    qint64 nowUs = 0;
    const WireStats stats = AnyStats(input, &nowUs);
    report.setSection(
        QStringLiteral("wire"),
        TransferReport::wireJson(stats, input.ConsumeIntegralInRange<qint64>(0, 1 << 30), nowUs));
    report.setEnd(AnyText(input), input.ConsumeIntegral<int>());
    report.setMessage(AnyText(input));

    const QByteArray bytes = report.toBytes();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)utf8.decode(bytes);
    Check(!utf8.hasError(), "the report is UTF-8");
    QJsonParseError error;
    const QJsonDocument read = QJsonDocument::fromJson(bytes, &error);
    Check(error.error == QJsonParseError::NoError && read.isObject(), "the report is JSON");
    QString where;
    const bool same = Same(report.json(), read.object(), &where);
    if (!same)
        std::fprintf(stderr, "differs at %s\n", qPrintable(where));
    Check(same, "the report reads back as it was");
    const QJsonObject received = read.object().value(QStringLiteral("received")).toObject();
    Check(received.value(QStringLiteral("bytes")).toInteger() == counters.bytesReceived,
          "the bytes received are where the report puts them");
    return 0;
}
