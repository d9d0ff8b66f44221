#pragma once

#include <QLabel>

// A label for plain text that breaks lines between words and, where a word is wider than the
// label (a long file name), inside the word, so no part of the text is cut off at the right.
// The text is kept exactly as given; lines beyond the label's height are cut off at the bottom.
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
