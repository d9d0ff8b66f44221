#include "check/CheckTable.h"

#include <QStringList>
#include <algorithm>

namespace {

// Words of text in lines of at most width characters (a longer word stands alone).
QStringList Wrap(const QString& text, int width) {
    QStringList lines;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty() || lines.isEmpty())
        lines << line;
    return lines;
}

} // namespace

QString CheckTable::text(const CheckRun& run, int width) {
    int testWidth = 4;
    int figureWidth = 6;
    for (const CheckResult& r : run.results) {
        testWidth =
            std::max<int>(testWidth, QStringLiteral("%1 %2").arg(r.number).arg(r.name).size());
        figureWidth = std::max<int>(figureWidth, r.figure.size());
    }
    figureWidth = std::min(figureWidth, 44);
    const int verdictWidth = 7;
    const int whyWidth = std::max(30, width - testWidth - verdictWidth - figureWidth - 9);
    const auto row = [&](const QString& test, const QString& verdict, const QString& figure,
                         const QString& why) {
        QString line = QStringLiteral("%1 | %2 | %3 | %4")
                           .arg(test, -testWidth)
                           .arg(verdict, -verdictWidth)
                           .arg(figure, -figureWidth)
                           .arg(why);
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        return line + QLatin1Char('\n');
    };
    QString out;
    out += QStringLiteral("Host check on %1 (%2), program: %3\n")
               .arg(run.port, run.setup, run.program);
    out += row(QStringLiteral("test"), QStringLiteral("verdict"), QStringLiteral("figure"),
               QStringLiteral("why"));
    out += QString(testWidth, QLatin1Char('-')) + QStringLiteral("-+-") +
           QString(verdictWidth, QLatin1Char('-')) + QStringLiteral("-+-") +
           QString(figureWidth, QLatin1Char('-')) + QStringLiteral("-+-") +
           QString(std::min(whyWidth, 40), QLatin1Char('-')) + QLatin1Char('\n');
    for (const CheckResult& r : run.results) {
        const QStringList why = Wrap(r.why, whyWidth);
        const QStringList figure = Wrap(r.figure, figureWidth);
        const int lines = static_cast<int>(std::max(why.size(), figure.size()));
        for (int i = 0; i < lines; ++i) {
            out += row(i == 0 ? QStringLiteral("%1 %2").arg(r.number).arg(r.name) : QString(),
                       i == 0 ? CheckResult::verdictText(r.verdict) : QString(), figure.value(i),
                       why.value(i));
        }
    }
    out += QStringLiteral("%1 passed, %2 failed, %3 skipped: %4\n")
               .arg(run.count(CheckResult::Verdict::Pass))
               .arg(run.count(CheckResult::Verdict::Fail))
               .arg(run.count(CheckResult::Verdict::Skip))
               .arg(run.passed() ? QStringLiteral("the host works with this control")
                                 : QStringLiteral("the host does NOT work with this control yet"));
    return out;
}
