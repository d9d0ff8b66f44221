#include "window/PanelPictures.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr QRgb kInformationBlue = 0xFF1E64C8;

} // namespace

QPixmap InformationSignPixmap(int sidePx) {
    QPixmap pixmap(sidePx, sidePx);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kInformationBlue));
    painter.drawEllipse(QRectF(0.5, 0.5, sidePx - 1.0, sidePx - 1.0));
    painter.setBrush(Qt::white);
    const qreal unit = sidePx / 16.0;
    painter.drawEllipse(QRectF(7 * unit, 3 * unit, 2 * unit, 2 * unit));
    painter.drawRect(QRectF(7 * unit, 6.5 * unit, 2 * unit, 6.5 * unit));
    return pixmap;
}

// Drawn on a 48 x 48 grid and scaled to the wanted side.
QPixmap OpenFolderPixmap(QColor colour, int sidePx) {
    QPixmap pixmap(sidePx, sidePx);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(sidePx / 48.0, sidePx / 48.0);
    QPen pen(colour, 3.0);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    QPainterPath back;
    back.moveTo(6, 38);
    back.lineTo(6, 10);
    back.lineTo(18, 10);
    back.lineTo(22, 15);
    back.lineTo(36, 15);
    back.lineTo(36, 21);
    painter.drawPath(back);

    QPainterPath front;
    front.moveTo(6, 38);
    front.lineTo(13, 21);
    front.lineTo(44, 21);
    front.lineTo(37, 38);
    front.closeSubpath();
    painter.drawPath(front);
    return pixmap;
}
