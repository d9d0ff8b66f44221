#pragma once

#include <QImage>
#include <QPointF>
#include <QWidget>

// A picture of twelve yellow five-pointed stars in a ring on black, drawn turned by an angle and
// scaled about its centre. It covers its parent and lets the mouse through.
class StarRingImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal rotationAngle READ rotationAngle WRITE setRotationAngle)

public:
    static constexpr int kPictureSizePx = 600;

    // The picture's design place: its top-left corner and scale, turned about its centre.
    StarRingImage(QPointF pictureTopLeft, qreal scale, QWidget* parent = nullptr);

    qreal rotationAngle() const { return FRotationAngle; }
    void setRotationAngle(qreal degrees);

    // The picture itself, unturned and unscaled.
    static QImage RenderStarRing();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage FPicture;
    QPointF FPictureTopLeft;
    qreal FScale;
    qreal FRotationAngle = 0;
};
