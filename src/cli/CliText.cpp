#include "cli/CliText.h"

#include "engine/TransferSummary.h"

#include <QLocale>

namespace CliText {

QString grouped(qint64 value) {
    QString text = QString::number(value < 0 ? -value : value);
    for (qsizetype i = text.size() - 3; i > 0; i -= 3)
        text.insert(i, QLatin1Char(' '));
    return value < 0 ? QLatin1Char('-') + text : text;
}

QString plural(qint64 n, const char* one, const char* many) {
    return grouped(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

QString elapsed(qint64 ms) {
    const qint64 total = ms / 1000;
    const qint64 h = total / 3600;
    const qint64 m = total / 60 % 60;
    const qint64 s = total % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

QString port(const QString& name, const QString& endpoint) {
    if (endpoint.isEmpty() || endpoint == name)
        return name;
    if (name.isEmpty() || name.contains(QLatin1Char(':')))
        return endpoint;
    return name + QStringLiteral(" (") + endpoint + QLatin1Char(')');
}

QString seconds(qint64 ms) {
    return QLocale::c().toString(static_cast<double>(ms) / 1000.0, 'f', ms < 10000 ? 2 : 1) +
           QStringLiteral(" s");
}

QString secondsUs(qint64 us) {
    const int decimals = us < 10000 ? 6 : us < 10000000 ? 3 : 1;
    return QLocale::c().toString(static_cast<double>(us) / 1e6, 'f', decimals) +
           QStringLiteral(" s");
}

QString rateUs(qint64 bytes, qint64 us) {
    return ByteRateText(us > 0 && bytes > 0 ? static_cast<double>(bytes) * 1e6 / us : 0.0);
}

} // namespace CliText
