#include "window/CoalescedScrollBar.h"

CoalescedScrollBar::CoalescedScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {}

void CoalescedScrollBar::sliderChange(SliderChange change) {
    if (change == SliderOrientationChange) {
        QScrollBar::sliderChange(change);
        return;
    }
    emit changeToShow();
}
