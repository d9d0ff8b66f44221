#pragma once

#include <QLabel>

// A one-line label for texts set while the program runs (the port label, the status line): a
// text wider than the label ends in "..." instead of being cut off, and the whole text is then
// the label's tooltip. text() is always the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // Shows text (elided when it does not fit) and sets the tooltip to match.
    void setText(const QString& text);
    // Whether the text is wider than the label.
    bool isElided() const;
    // The text as it is painted.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateToolTip();
};
