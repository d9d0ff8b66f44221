#pragma once

#include <QColor>
#include <QDialog>
#include <QString>
#include <array>

class QLabel;
class QPushButton;

// The program's own modal message dialog: a bold title line, a body text, one of three pictures
// (warning, stop, question) and up to three buttons whose texts and results depend on the message
// type. The title bar has no buttons; the dialog's own buttons are the way to close it.
//
// Message types (results: 1 OK, 2 Cancel, 6 Yes, 7 No):
//   0  OK                  warning      3  Yes, No          stop
//   1  Yes, No             question     4  OK, Cancel       stop
//   2  Yes, No, Cancel     question     any other type is shown as type 0.
class MessageDialog : public QDialog {
    Q_OBJECT
    Q_PROPERTY(QString titleCaption READ titleCaption WRITE setTitleCaption)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor)
public:
    static constexpr int kResultOk = 1;
    static constexpr int kResultCancel = 2;
    static constexpr int kResultYes = 6;
    static constexpr int kResultNo = 7;
    static constexpr int kClientWidth = 393;
    static constexpr int kClientHeight = 142;

    explicit MessageDialog(QWidget* parent = nullptr);
    ~MessageDialog() override;

    // Shows the dialog modally and returns the result of the button that closed it.
    int ask(const QString& title, const QString& body, int messageType);

    // The window caption, applied at each call of ask; empty when the dialog is created.
    QString titleCaption() const { return m_titleCaption; }
    void setTitleCaption(const QString& caption) { m_titleCaption = caption; }

    // Reading gives the title's text colour; writing sets the title's and the body's.
    QColor textColor() const;
    void setTextColor(const QColor& color);

    int messageType() const { return m_messageType; }

protected:
    // Escape and the window manager's close request do not close the dialog: only its buttons do,
    // so ask always returns the result of one of them.
    void reject() override {}

private:
    void createControls();
    void placeControls();
    void showMessageType(int messageType);
    void setButton(QPushButton* button, const QString& text, int result);
    void onButtonClicked(int index);

    QLabel* m_titleLabel = nullptr;
    QLabel* m_warningPicture = nullptr;
    QLabel* m_bodyLabel = nullptr;
    QPushButton* m_firstButton = nullptr;
    QPushButton* m_secondButton = nullptr;
    QPushButton* m_thirdButton = nullptr;
    QLabel* m_stopPicture = nullptr;
    QLabel* m_questionPicture = nullptr;
    QString m_titleCaption;
    int m_messageType = 0;
    std::array<int, 3> m_buttonResults{};
};

// Shows title and body with a single "OK" button and the warning picture, modally, centred on
// parent (or on the active window when parent is null), and destroys the dialog when it closes.
void ShowMessageBox(const QString& title, const QString& body, QWidget* parent = nullptr);
