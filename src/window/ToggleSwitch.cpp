#include "window/ToggleSwitch.h"

#include <QPainter>

namespace {

constexpr QRgb kTrackOnColour = 0xFF2A82DA;
constexpr QRgb kTrackOffColour = 0xFF3A3A3A;
constexpr QRgb kKnobColour = 0xFFE0E0E0;
constexpr QRgb kBorderColour = 0xFF707070;
constexpr int kMarginPx = 2;

} // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setChecked(false);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::toggled, this, &ToggleSwitch::switched);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track =
        QRectF(rect()).adjusted(kMarginPx, kMarginPx + 2, -kMarginPx, -kMarginPx - 2);
    const qreal radius = track.height() / 2;
    painter.setPen(QPen(QColor::fromRgba(kBorderColour), 1.0));
    painter.setBrush(QColor::fromRgba(isOn() ? kTrackOnColour : kTrackOffColour));
    painter.drawRoundedRect(track, radius, radius);

    const qreal knobSide = rect().height() - 2 * kMarginPx;
    const qreal knobX = isOn() ? rect().width() - kMarginPx - knobSide : kMarginPx;
    painter.setBrush(QColor::fromRgba(kKnobColour));
    painter.drawEllipse(QRectF(knobX, kMarginPx, knobSide, knobSide));

    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(qMax(8, static_cast<int>(track.height() * 0.55)));
    painter.setFont(font);
    const QRectF label =
        isOn() ? QRectF(track.left(), track.top(), knobX - track.left(), track.height())
               : QRectF(knobX + knobSide, track.top(), track.right() - knobX - knobSide,
                        track.height());
    painter.drawText(label, Qt::AlignCenter, isOn() ? QStringLiteral("ON") : QStringLiteral("OFF"));
}
