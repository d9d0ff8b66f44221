#include "check/CheckPage.h"

#include <QLocale>
#include <algorithm>

namespace {

QString Esc(const QString& text) {
    return text.toHtmlEscaped();
}

QString Num(double value) {
    return QLocale::c().toString(value, 'f', 1);
}

QString VerdictClass(CheckResult::Verdict verdict) {
    switch (verdict) {
    case CheckResult::Verdict::Pass:
        return QStringLiteral("pass");
    case CheckResult::Verdict::Fail:
        return QStringLiteral("fail");
    case CheckResult::Verdict::Skip:
        break;
    }
    return QStringLiteral("skip");
}

} // namespace

QString CheckPage::chart(const CheckTimeline& t, int width, int height) {
    const double left = 52;
    const double right = width - 12;
    const double top = 18;
    const double bottom = height - 24;
    const double mid = (top + bottom) / 2;
    const double half = (bottom - top) / 2 - 4;
    QString svg = QStringLiteral("<svg width=\"%1\" "
                                 "height=\"%2\" viewBox=\"0 0 %1 %2\" role=\"img\">")
                      .arg(width)
                      .arg(height);
    svg += QStringLiteral("<rect x=\"0\" y=\"0\" width=\"%1\" height=\"%2\" fill=\"#fbfbfd\"/>")
               .arg(width)
               .arg(height);
    if (t.isEmpty()) {
        svg +=
            QStringLiteral("<text x=\"%1\" y=\"%2\" class=\"note\">nothing recorded</text></svg>")
                .arg(left)
                .arg(mid);
        return svg;
    }
    const double span = double(t.durationUs);
    const auto x = [&](qint64 us) {
        return left + (right - left) * std::clamp(us / span, 0.0, 1.0);
    };
    qint64 most = 1;
    for (const CheckTimeline::Slice& s : t.slices)
        most = std::max({most, s.received, s.sent});
    // Holds first, under the bytes.
    for (const CheckTimeline::Hold& h : t.holds) {
        const double x0 = x(h.atUs);
        const double x1 = std::max(x0 + 1.5, x(h.endUs));
        const QString colour = h.overLimit ? QStringLiteral("#f4b4b4")
                               : h.verdict.startsWith(QLatin1String("never"))
                                   ? QStringLiteral("#f4b4b4")
                               : h.fromHost ? QStringLiteral("#d9d2f2")
                                            : QStringLiteral("#fde7b0");
        svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\">"
                              "<title>%6 hold: %7 after it, %8</title></rect>")
                   .arg(Num(x0), Num(h.fromHost ? mid : top), Num(x1 - x0), Num(half + 4), colour,
                        h.fromHost ? QStringLiteral("host's") : QStringLiteral("Kavro's"))
                   .arg(h.characters)
                   .arg(Esc(h.verdict));
        if (h.characters > 0)
            svg += QStringLiteral("<text x=\"%1\" y=\"%2\" class=\"hold\">%3</text>")
                       .arg(Num(x0 + 2), Num(h.fromHost ? bottom - 2 : top + 10))
                       .arg(h.characters);
    }
    const double barWidth = std::max(1.0, (right - left) / t.slices.size() - 0.4);
    for (const CheckTimeline::Slice& s : t.slices) {
        if (s.received > 0) {
            const double h = half * double(s.received) / most;
            svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" "
                                  "fill=\"#2f6fb5\"/>")
                       .arg(Num(x(s.atUs)), Num(mid - h), Num(barWidth), Num(h));
        }
        if (s.sent > 0) {
            const double h = half * double(s.sent) / most;
            svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" "
                                  "fill=\"#d9822b\"/>")
                       .arg(Num(x(s.atUs)), Num(mid), Num(barWidth), Num(h));
        }
    }
    svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#555\"/>")
               .arg(Num(left), Num(mid), Num(right));
    for (const CheckTimeline::Mark& m : t.marks) {
        const QString colour =
            m.text.startsWith(QLatin1String("DC3")) || m.text == QLatin1String("RTS off")
                ? QStringLiteral("#c0392b")
            : m.text.startsWith(QLatin1String("DC1")) || m.text == QLatin1String("RTS on")
                ? QStringLiteral("#27ae60")
                : QStringLiteral("#888");
        const double mx = x(m.atUs);
        svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"%4\" "
                              "stroke-width=\"1\" stroke-dasharray=\"%5\"><title>%6%7</title>"
                              "</line>")
                   .arg(Num(mx), Num(m.fromHost ? mid : top), Num(m.fromHost ? bottom : mid),
                        colour, m.fromHost ? QStringLiteral("2,2") : QStringLiteral("none"),
                        m.fromHost ? QStringLiteral("host: ") : QStringLiteral("Kavro: "),
                        Esc(m.text));
    }
    // Axis labels and the time scale.
    svg +=
        QStringLiteral("<text x=\"4\" y=\"%1\" class=\"axis\">from host</text>").arg(Num(top + 10));
    svg +=
        QStringLiteral("<text x=\"4\" y=\"%1\" class=\"axis\">to host</text>").arg(Num(bottom - 2));
    const double seconds = span / 1e6;
    const double step = seconds > 40 ? 10 : seconds > 8 ? 2 : seconds > 2 ? 0.5 : 0.1;
    for (double s = 0; s <= seconds + 1e-9; s += step) {
        const double tx = x(static_cast<qint64>(s * 1e6));
        svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"#999\"/>"
                              "<text x=\"%1\" y=\"%4\" class=\"tick\">%5 s</text>")
                   .arg(Num(tx), Num(bottom + 2), Num(bottom + 6), Num(bottom + 18),
                        QLocale::c().toString(s, 'g', 3));
    }
    svg += QStringLiteral("</svg>");
    return svg;
}

QByteArray CheckPage::html(const CheckRun& run, const QString& title) {
    QString page;
    page += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                           "<title>%1</title>\n<style>\n"
                           "body{font-family:sans-serif;margin:24px;color:#222;max-width:960px}\n"
                           "table{border-collapse:collapse;width:100%}\n"
                           "td,th{border-bottom:1px solid #ddd;padding:6px 8px;text-align:left;"
                           "vertical-align:top}\n"
                           ".pass{color:#1e7d32;font-weight:bold}.fail{color:#b71c1c;font-weight:"
                           "bold}.skip{color:#777}\n"
                           ".summary{font-size:1.2em;margin:12px 0}\n"
                           "svg text{font-family:sans-serif}.axis,.tick,.note{font-size:10px;"
                           "fill:#555}.hold{font-size:9px;fill:#7a4b00}\n"
                           ".legend span{display:inline-block;margin-right:14px}\n"
                           ".sw{display:inline-block;width:12px;height:10px;margin-right:4px;"
                           "vertical-align:middle}\n"
                           "</style></head><body>\n")
                .arg(Esc(title));
    page += QStringLiteral("<h1>%1</h1>\n").arg(Esc(title));
    page += QStringLiteral("<p>Port <b>%1</b>, %2; program: %3</p>\n")
                .arg(Esc(run.port), Esc(run.setup), Esc(run.program));
    page += QStringLiteral("<p class=\"summary %1\">%2 passed, %3 failed, %4 skipped: %5</p>\n")
                .arg(run.passed() ? QStringLiteral("pass") : QStringLiteral("fail"))
                .arg(run.count(CheckResult::Verdict::Pass))
                .arg(run.count(CheckResult::Verdict::Fail))
                .arg(run.count(CheckResult::Verdict::Skip))
                .arg(run.passed() ? QStringLiteral("the host works with this control")
                                  : QStringLiteral("the host does not work with this control yet"));
    page += QStringLiteral("<table><tr><th>test</th><th>verdict</th><th>figure</th><th>why</th>"
                           "</tr>\n");
    for (const CheckResult& r : run.results) {
        page += QStringLiteral("<tr><td><a href=\"#t%1\">%1 %2</a></td><td class=\"%3\">%4</td>"
                               "<td>%5</td><td>%6</td></tr>\n")
                    .arg(r.number)
                    .arg(Esc(r.name), VerdictClass(r.verdict),
                         Esc(CheckResult::verdictText(r.verdict)), Esc(r.figure), Esc(r.why));
    }
    page += QStringLiteral("</table>\n<p class=\"legend\">"
                           "<span><i class=\"sw\" style=\"background:#2f6fb5\"></i>bytes from the "
                           "host</span><span><i class=\"sw\" style=\"background:#d9822b\"></i>"
                           "bytes to the host</span><span><i class=\"sw\" "
                           "style=\"background:#fde7b0\"></i>Kavro's hold</span><span><i "
                           "class=\"sw\" style=\"background:#d9d2f2\"></i>host's hold</span>"
                           "<span><i class=\"sw\" style=\"background:#f4b4b4\"></i>hold overrun "
                           "or ignored</span><span style=\"color:#c0392b\">| DC3 / RTS off</span>"
                           "<span style=\"color:#27ae60\">| DC1 / RTS on</span></p>\n");
    for (const CheckResult& r : run.results) {
        page +=
            QStringLiteral("<h2 id=\"t%1\">%1 %2: <span class=\"%3\">%4</span></h2>\n<p>%5</p>\n")
                .arg(r.number)
                .arg(Esc(r.name), VerdictClass(r.verdict), Esc(CheckResult::verdictText(r.verdict)),
                     Esc(r.figure.isEmpty() ? r.why : r.figure + QStringLiteral(": ") + r.why));
        if (r.verdict != CheckResult::Verdict::Skip)
            page += chart(r.timeline) + QLatin1Char('\n');
    }
    page += QStringLiteral("</body></html>\n");
    return page.toUtf8();
}
