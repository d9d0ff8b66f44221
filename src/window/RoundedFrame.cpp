#include "window/RoundedFrame.h"

#include <QPainter>

RoundedFrame::RoundedFrame(QColor stroke, int strokeWidthPx, int cornerRadiusPx, QWidget* parent)
    : QWidget(parent), m_stroke(stroke), m_strokeWidthPx(strokeWidthPx),
      m_cornerRadiusPx(cornerRadiusPx) {}

void RoundedFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_stroke, m_strokeWidthPx));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = m_strokeWidthPx / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_cornerRadiusPx,
                            m_cornerRadiusPx);
}
