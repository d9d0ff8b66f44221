#include "check/CheckJUnit.h"

#include <QLocale>
#include <QXmlStreamWriter>

QByteArray CheckJUnit::xml(const CheckRun& run) {
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    qint64 totalMs = 0;
    for (const CheckResult& r : run.results)
        totalMs += r.durationMs;
    const auto seconds = [](qint64 ms) {
        return QLocale::c().toString(double(ms) / 1000.0, 'f', 3);
    };
    w.writeStartElement(QStringLiteral("testsuites"));
    w.writeStartElement(QStringLiteral("testsuite"));
    w.writeAttribute(QStringLiteral("name"), QStringLiteral("kavro host check"));
    w.writeAttribute(QStringLiteral("tests"), QString::number(run.results.size()));
    w.writeAttribute(QStringLiteral("failures"),
                     QString::number(run.count(CheckResult::Verdict::Fail)));
    w.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    w.writeAttribute(QStringLiteral("skipped"),
                     QString::number(run.count(CheckResult::Verdict::Skip)));
    w.writeAttribute(QStringLiteral("time"), seconds(totalMs));
    w.writeStartElement(QStringLiteral("properties"));
    const QList<std::pair<QString, QString>> properties = {
        {QStringLiteral("port"), run.port},
        {QStringLiteral("setup"), run.setup},
        {QStringLiteral("program"), run.program}};
    for (const auto& [name, value] : properties) {
        w.writeStartElement(QStringLiteral("property"));
        w.writeAttribute(QStringLiteral("name"), name);
        w.writeAttribute(QStringLiteral("value"), value);
        w.writeEndElement();
    }
    w.writeEndElement();
    for (const CheckResult& r : run.results) {
        w.writeStartElement(QStringLiteral("testcase"));
        w.writeAttribute(QStringLiteral("classname"), QStringLiteral("kavro.check"));
        w.writeAttribute(QStringLiteral("name"), QStringLiteral("%1 %2").arg(r.number).arg(r.name));
        w.writeAttribute(QStringLiteral("time"), seconds(r.durationMs));
        if (r.verdict == CheckResult::Verdict::Fail) {
            w.writeStartElement(QStringLiteral("failure"));
            w.writeAttribute(QStringLiteral("message"), r.why);
            w.writeAttribute(QStringLiteral("type"), QStringLiteral("host"));
            w.writeCharacters(r.figure);
            w.writeEndElement();
        } else if (r.verdict == CheckResult::Verdict::Skip) {
            w.writeStartElement(QStringLiteral("skipped"));
            w.writeAttribute(QStringLiteral("message"), r.why);
            w.writeEndElement();
        }
        w.writeTextElement(QStringLiteral("system-out"),
                           r.figure.isEmpty() ? r.why : r.figure + QStringLiteral(": ") + r.why);
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}
