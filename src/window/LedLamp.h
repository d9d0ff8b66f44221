#pragma once

#include <QColor>
#include <QWidget>

// A round signal lamp: lime when on, red when off. Lamps start on.
class LedLamp : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb kOnColour = 0xFF00FF00;
    static constexpr QRgb kOffColour = 0xFFFF0000;

    explicit LedLamp(QWidget* parent = nullptr);

    bool isOn() const { return m_on; }
    void setOn(bool on);
    QColor colour() const { return QColor::fromRgba(m_on ? kOnColour : kOffColour); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_on = true;
};
