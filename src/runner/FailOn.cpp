#include "runner/FailOn.h"

#include <QStringList>

std::optional<FailOn> FailOn::parse(const QString& text) {
    FailOn failOn;
    const QStringList words = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        const QString w = word.trimmed();
        if (w.compare(QLatin1String("overrun"), Qt::CaseInsensitive) == 0 ||
            w.compare(QLatin1String("overruns"), Qt::CaseInsensitive) == 0)
            failOn.overrun = true;
        else if (w.compare(QLatin1String("parity"), Qt::CaseInsensitive) == 0)
            failOn.parity = true;
        else if (!w.isEmpty())
            return std::nullopt;
    }
    return failOn;
}

QString FailOn::verdict(qint64 overrunsOverLimit, qint64 parityErrors) const {
    QStringList why;
    if (overrun && overrunsOverLimit > 0)
        why << (overrunsOverLimit == 1
                    ? QStringLiteral("1 overrun over the limit")
                    : QStringLiteral("%1 overruns over the limit").arg(overrunsOverLimit));
    if (parity && parityErrors > 0)
        why << (parityErrors == 1 ? QStringLiteral("1 parity error")
                                  : QStringLiteral("%1 parity errors").arg(parityErrors));
    return why.join(QStringLiteral(", "));
}
