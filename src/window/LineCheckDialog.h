#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The line check, within the operator's reach: "Use Check Lines", the reference text ("Orig
// Data:", editable, with "Load..." to take a program file as the reference), the error list,
// which fills while a program is received, with the reference's line beside each error, and the
// repeat cycle's count of cycles and passes. The panel owns these controls and reads them as
// before; the dialog is only where they are shown. It opens from the window menu ("Line
// Check...") beside the main window and does not block it, so READ and RESET stay at hand.
class LineCheckDialog : public QDialog {
    Q_OBJECT
public:
    explicit LineCheckDialog(QWidget* parent = nullptr);

    QCheckBox* checkLinesBox() const { return m_checkLinesBox; }      // CheckLinesCheckBox
    QPlainTextEdit* referenceText() const { return m_referenceText; } // Memo3
    QPlainTextEdit* errorList() const { return m_errorList; }         // Memo2
    // Beside the error list, line for line: what the reference has at each listed line.
    QPlainTextEdit* expectedList() const { return m_expectedList; }
    QLabel* countLabel() const { return m_countLabel; }

    // Lists the reference's line beside the error list's last entry ("(none)" without one).
    void addExpected(const QString& expected, bool hasExpected);
    void clearExpected();
    // "Cycles: 3, passed: 2": the programs received with the check on, and those without error.
    void showCounts(int cycles, int passes);
    QPushButton* loadKey() const { return m_loadKey; }

    // Shows the dialog, or brings it to the front when it is open.
    void showAndRaise();

signals:
    // "Load...": the operator wants a program file as the reference text.
    void loadReferenceRequested();

private:
    void placeBesideParent();

    bool m_placed = false;
    QCheckBox* m_checkLinesBox = nullptr;
    QLabel* m_referenceCaption = nullptr; // Label15
    QPlainTextEdit* m_referenceText = nullptr;
    QPushButton* m_loadKey = nullptr;
    QLabel* m_errorsCaption = nullptr; // Label14
    QPlainTextEdit* m_errorList = nullptr;
    QLabel* m_expectedCaption = nullptr;
    QPlainTextEdit* m_expectedList = nullptr;
    QLabel* m_countLabel = nullptr;
    QPushButton* m_closeKey = nullptr;
};
