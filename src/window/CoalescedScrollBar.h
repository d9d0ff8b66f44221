#pragma once

#include <QScrollBar>

// A scroll bar whose value and range follow every change at once but which does not repaint
// itself for each one: it announces the change, and its owner redraws it at most once per frame.
// Without this, a program that grows by a line per event pass would repaint the bar every pass.
class CoalescedScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit CoalescedScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

signals:
    void changeToShow();

protected:
    void sliderChange(SliderChange change) override;
};
