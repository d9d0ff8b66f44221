#include "window/CheckChartWidget.h"

#include <QPainter>
#include <algorithm>

CheckChartWidget::CheckChartWidget(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(140);
}

void CheckChartWidget::setTimeline(const CheckTimeline& timeline) {
    m_timeline = timeline;
    update();
}

void CheckChartWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xfb, 0xfb, 0xfd));
    const CheckTimeline& t = m_timeline;
    const double left = 56;
    const double right = width() - 10;
    const double top = 14;
    const double bottom = height() - 22;
    const double mid = (top + bottom) / 2;
    const double half = (bottom - top) / 2 - 4;
    p.setPen(QColor(0x55, 0x55, 0x55));
    if (t.isEmpty()) {
        p.drawText(QPointF(left, mid), tr("nothing recorded"));
        return;
    }
    const double span = double(t.durationUs);
    const auto x = [&](qint64 us) {
        return left + (right - left) * std::clamp(us / span, 0.0, 1.0);
    };
    qint64 most = 1;
    for (const CheckTimeline::Slice& s : t.slices)
        most = std::max({most, s.received, s.sent});
    for (const CheckTimeline::Hold& h : t.holds) {
        const double x0 = x(h.atUs);
        const double x1 = std::max(x0 + 1.5, x(h.endUs));
        const bool bad = h.overLimit || h.verdict.startsWith(QLatin1String("never"));
        const QColor colour = bad          ? QColor(0xf4, 0xb4, 0xb4)
                              : h.fromHost ? QColor(0xd9, 0xd2, 0xf2)
                                           : QColor(0xfd, 0xe7, 0xb0);
        p.fillRect(QRectF(x0, h.fromHost ? mid : top, x1 - x0, half + 4), colour);
    }
    const double barWidth = std::max(1.0, (right - left) / std::max<qsizetype>(1, t.slices.size()));
    for (const CheckTimeline::Slice& s : t.slices) {
        if (s.received > 0) {
            const double h = half * double(s.received) / most;
            p.fillRect(QRectF(x(s.atUs), mid - h, barWidth, h), QColor(0x2f, 0x6f, 0xb5));
        }
        if (s.sent > 0) {
            const double h = half * double(s.sent) / most;
            p.fillRect(QRectF(x(s.atUs), mid, barWidth, h), QColor(0xd9, 0x82, 0x2b));
        }
    }
    p.setPen(QColor(0x55, 0x55, 0x55));
    p.drawLine(QPointF(left, mid), QPointF(right, mid));
    for (const CheckTimeline::Mark& m : t.marks) {
        const bool stop =
            m.text.startsWith(QLatin1String("DC3")) || m.text == QLatin1String("RTS off");
        const bool go =
            m.text.startsWith(QLatin1String("DC1")) || m.text == QLatin1String("RTS on");
        QPen pen(stop ? QColor(0xc0, 0x39, 0x2b)
                 : go ? QColor(0x27, 0xae, 0x60)
                      : QColor(0x88, 0x88, 0x88));
        if (m.fromHost)
            pen.setStyle(Qt::DashLine);
        p.setPen(pen);
        const double mx = x(m.atUs);
        p.drawLine(QPointF(mx, m.fromHost ? mid : top), QPointF(mx, m.fromHost ? bottom : mid));
    }
    p.setPen(QColor(0x55, 0x55, 0x55));
    QFont small = font();
    small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.8));
    p.setFont(small);
    p.drawText(QPointF(2, top + 10), tr("from host"));
    p.drawText(QPointF(2, bottom - 2), tr("to host"));
    const double seconds = span / 1e6;
    const double step = seconds > 40 ? 10 : seconds > 8 ? 2 : seconds > 2 ? 0.5 : 0.1;
    for (double s = 0; s <= seconds + 1e-9; s += step) {
        const double tx = x(static_cast<qint64>(s * 1e6));
        p.drawLine(QPointF(tx, bottom + 2), QPointF(tx, bottom + 6));
        p.drawText(QPointF(tx - 8, bottom + 18), QStringLiteral("%1 s").arg(s, 0, 'g', 3));
    }
}
