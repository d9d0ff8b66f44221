#include "window/PortListBox.h"

#include <QLineEdit>
#include <QSignalBlocker>

PortListBox::PortListBox(QWidget* parent) : QComboBox(parent) {}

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
