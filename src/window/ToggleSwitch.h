#pragma once

#include <QAbstractButton>

// An on/off switch: a track with a knob that slides to the right when on. Starts off. Clicking
// it, or setOn with a new state, emits switched.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }
    void setOn(bool on) { setChecked(on); }
    QSize sizeHint() const override { return {78, 27}; }

signals:
    void switched(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
};
