#include "window/PortListBox.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QSignalBlocker>

PortListBox::PortListBox(QWidget* parent) : QComboBox(parent) {
    view()->setTextElideMode(Qt::ElideMiddle);
    // An entry picked shows from its start; typed text keeps its cursor.
    connect(this, &QComboBox::currentIndexChanged, this, &PortListBox::showTextStart);
    connect(this, &QComboBox::currentTextChanged, this, &PortListBox::updateToolTip);
}

void PortListBox::setHelpText(const QString& help) {
    m_help = help;
    showTextStart();
}

bool PortListBox::isTextCut() const {
    const QLineEdit* edit = lineEdit();
    return edit && edit->fontMetrics().horizontalAdvance(edit->text()) >
                       edit->contentsRect().width() - 2 * edit->textMargins().left() - 4;
}

// The start of an entry ("33=/dev/ttyUSB0 ...") names the port; a field scrolled to the text's
// end would hide it. While the operator types, the cursor stays where it is.
void PortListBox::showTextStart() {
    QLineEdit* edit = lineEdit();
    if (edit && !edit->hasFocus())
        edit->setCursorPosition(0);
    updateToolTip();
}

void PortListBox::updateToolTip() {
    setToolTip(isTextCut() ? currentText() + QStringLiteral("\n\n") + m_help : m_help);
}

void PortListBox::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    showTextStart();
}

void PortListBox::resizeEvent(QResizeEvent* event) {
    QComboBox::resizeEvent(event);
    showTextStart();
}

QStringList PortListBox::entries() const {
    QStringList items;
    items.reserve(count());
    for (int i = 0; i < count(); ++i)
        items.append(itemText(i));
    return items;
}

void PortListBox::updateEntries(const QStringList& newEntries) {
    if (newEntries == entries())
        return;
    QLineEdit* edit = lineEdit();
    const QString shown = currentText();
    const int cursor = edit ? edit->cursorPosition() : 0;
    const bool modified = edit && edit->isModified();
    const int selectionStart = edit ? edit->selectionStart() : -1;
    const int selectionLength = edit ? edit->selectedText().size() : 0;

    const QSignalBlocker blockList(this);
    const QSignalBlocker blockEdit(edit);
    clear();
    addItems(newEntries);
    // The entry shown before, if the new list has it; a typed text names none.
    setCurrentIndex(newEntries.indexOf(shown));
    if (edit) {
        edit->setText(shown);
        edit->setModified(modified);
        if (selectionStart >= 0)
            edit->setSelection(selectionStart, selectionLength);
        else
            edit->setCursorPosition(cursor);
    }
}

void PortListBox::showPopup() {
    emit popupAboutToShow();
    QComboBox::showPopup();
}
