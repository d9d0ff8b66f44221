#include "window/StarRingImage.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {

constexpr int kStarCount = 12;
constexpr qreal kRingRadiusPx = 140;
constexpr qreal kStarOuterRadiusPx = 30;
constexpr qreal kStarInnerRadiusPx = 12;
const QColor kStarColour(0xFF, 0xFF, 0x00);

QPainterPath FivePointedStar(QPointF centre, qreal turnDegrees) {
    QPainterPath star;
    for (int point = 0; point < 10; ++point) {
        const qreal radius = point % 2 == 0 ? kStarOuterRadiusPx : kStarInnerRadiusPx;
        const qreal angle = qDegreesToRadians(turnDegrees - 90 + point * 36.0);
        const QPointF corner = centre + QPointF(radius * qCos(angle), radius * qSin(angle));
        if (point == 0)
            star.moveTo(corner);
        else
            star.lineTo(corner);
    }
    star.closeSubpath();
    return star;
}

} // namespace

StarRingImage::StarRingImage(QPointF pictureTopLeft, qreal scale, QWidget* parent)
    : QWidget(parent), FPicture(RenderStarRing()), FPictureTopLeft(pictureTopLeft), FScale(scale) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StarRingImage::setRotationAngle(qreal degrees) {
    FRotationAngle = degrees;
    update();
}

QImage StarRingImage::RenderStarRing() {
    QImage picture(kPictureSizePx, kPictureSizePx, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kStarColour);
    const QPointF centre(kPictureSizePx / 2.0, kPictureSizePx / 2.0);
    for (int i = 0; i < kStarCount; ++i) {
        const qreal degrees = i * 360.0 / kStarCount;
        const qreal angle = qDegreesToRadians(degrees - 90);
        const QPointF at =
            centre + QPointF(kRingRadiusPx * qCos(angle), kRingRadiusPx * qSin(angle));
        painter.drawPath(FivePointedStar(at, degrees));
    }
    return picture;
}

void StarRingImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal half = kPictureSizePx / 2.0;
    painter.translate(FPictureTopLeft + QPointF(half * FScale, half * FScale));
    painter.rotate(FRotationAngle);
    painter.scale(FScale, FScale);
    painter.drawImage(QPointF(-half, -half), FPicture);
}
