#pragma once

#include <QComboBox>
#include <QStringList>

// The port list: an editable list that reports when its drop-down is about to open (so the ports
// can be scanned again first) and takes a new set of entries without disturbing the operator:
// the selected entry stays selected, typed text stays as typed (with its cursor), and nothing
// counts as a change of the list's text. An entry too long for the field shows from its start
// (the port's number) while the operator is not typing, with the whole entry in the tooltip; the
// drop-down elides long entries in the middle.
class PortListBox : public QComboBox {
    Q_OBJECT
public:
    explicit PortListBox(QWidget* parent = nullptr);

    QStringList entries() const;
    // Replaces the entries. The entry that was selected stays selected while the new entries hold
    // it; a text that names no entry stays as it is, and is selected once an entry with exactly
    // that text appears. Emits no signal of the list or of its text field.
    void updateEntries(const QStringList& entries);

    void showPopup() override;
    // What the tooltip says besides a long entry.
    void setHelpText(const QString& help);
    // Whether the field's text is wider than the field.
    bool isTextCut() const;

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

signals:
    void popupAboutToShow();

private:
    void showTextStart();
    void updateToolTip();
    QString m_help;
};
