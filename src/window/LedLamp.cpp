#include "window/LedLamp.h"

#include <QPainter>
#include <QRadialGradient>

LedLamp::LedLamp(QWidget* parent) : QWidget(parent) {}

void LedLamp::setOn(bool on) {
    if (m_on == on && m_known)
        return;
    m_on = on;
    m_known = true;
    update();
}

void LedLamp::setUnknown() {
    if (!m_known)
        return;
    m_known = false;
    update();
}

void LedLamp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height()) - 1.0;
    const QRectF circle((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    const QColor face = colour();
    QRadialGradient gradient(circle.center() - QPointF(side / 5, side / 5), side * 0.7);
    gradient.setColorAt(0.0, face.lighter(160));
    gradient.setColorAt(0.6, face);
    gradient.setColorAt(1.0, face.darker(170));
    painter.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.0));
    painter.setBrush(gradient);
    painter.drawEllipse(circle);
}
