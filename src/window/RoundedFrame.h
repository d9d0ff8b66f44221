#pragma once

#include <QColor>
#include <QWidget>

// A frame with no fill and a rounded stroke, drawn around the controls it holds.
class RoundedFrame : public QWidget {
    Q_OBJECT
public:
    RoundedFrame(QColor stroke, int strokeWidthPx, int cornerRadiusPx, QWidget* parent = nullptr);

    QColor strokeColour() const { return m_stroke; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_stroke;
    int m_strokeWidthPx;
    int m_cornerRadiusPx;
};
