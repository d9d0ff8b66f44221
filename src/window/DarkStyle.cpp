#include "window/DarkStyle.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace {

// One style object for the whole run, owned by the application so it outlives every window.
// A style object of the window's own: it goes with the window.
QStyle* FusionStyle(QWidget* window) {
    QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"));
    if (style)
        style->setParent(window);
    return style;
}

} // namespace

QPalette DarkPalette() {
    QPalette palette;
    const QColor window(0x35, 0x35, 0x35);
    const QColor base(0x20, 0x20, 0x20);
    const QColor button(0x3c, 0x3c, 0x3c);
    const QColor disabledText(0x80, 0x80, 0x80);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Link, QColor(0x2a, 0x82, 0xda));
    palette.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Light, button.lighter(150));
    palette.setColor(QPalette::Midlight, button.lighter(125));
    palette.setColor(QPalette::Mid, button.darker(150));
    palette.setColor(QPalette::Dark, button.darker(200));
    palette.setColor(QPalette::Shadow, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    return palette;
}

void ApplyDarkStyle(QWidget* root) {
    QStyle* style = FusionStyle(root);
    if (style) {
        root->setStyle(style);
        for (QWidget* child : root->findChildren<QWidget*>())
            child->setStyle(style);
    }
    root->setPalette(DarkPalette());
}
