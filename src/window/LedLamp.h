#pragma once

#include <QColor>
#include <QWidget>

// A round signal lamp: lime when on, red when off, grey while the state is unknown. Lamps start
// on.
class LedLamp : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb kOnColour = 0xFF00FF00;
    static constexpr QRgb kOffColour = 0xFFFF0000;
    static constexpr QRgb kUnknownColour = 0xFF808080;

    explicit LedLamp(QWidget* parent = nullptr);

    bool isOn() const { return m_on; }
    bool isKnown() const { return m_known; }
    // Shows the state (known from then on).
    void setOn(bool on);
    // Nothing tells the state (a port without modem lines): grey.
    void setUnknown();
    QColor colour() const {
        return QColor::fromRgba(!m_known ? kUnknownColour : m_on ? kOnColour : kOffColour);
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_on = true;
    bool m_known = true;
};
