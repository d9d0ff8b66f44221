#include "window/LineCheckDialog.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

namespace {

constexpr int kDialogWidthPx = 620;
constexpr int kDialogHeightPx = 440;

const char* const kExplanation =
    "With \"Use Check Lines\" ticked, every line READ receives is compared with the line of the "
    "same number in the reference text; a line that differs (or has no reference line) is listed "
    "as \"<line number>:<received text>\", counting from 0, with the reference's line beside it. "
    "When a program has ended, DELETE "
    "and READ run again 2 seconds later; RESET while such a READ waits ends the cycle.";

} // namespace

LineCheckDialog::LineCheckDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("LineCheckDialog"));
    setWindowTitle(QStringLiteral("Line Check"));
    setModal(false);
    resize(kDialogWidthPx, kDialogHeightPx);

    m_checkLinesBox = new QCheckBox(QStringLiteral("Use Check Lines"), this);
    m_checkLinesBox->setObjectName(QStringLiteral("CheckLinesCheckBox"));
    m_checkLinesBox->setToolTip(
        QStringLiteral("Compare each received line with the reference text and repeat READ"));

    auto* explanation = new QLabel(QString::fromLatin1(kExplanation), this);
    explanation->setObjectName(QStringLiteral("LineCheckExplanation"));
    explanation->setWordWrap(true);

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_referenceCaption = new QLabel(QStringLiteral("Orig Data:"), this);
    m_referenceCaption->setObjectName(QStringLiteral("Label15"));
    m_loadKey = new QPushButton(QStringLiteral("Load..."), this);
    m_loadKey->setObjectName(QStringLiteral("LoadReferenceButton"));
    m_loadKey->setAutoDefault(false);
    m_loadKey->setToolTip(QStringLiteral("Take a program file as the reference text"));
    m_referenceText = new QPlainTextEdit(this);
    m_referenceText->setObjectName(QStringLiteral("Memo3"));
    m_referenceText->setFont(fixed);
    m_referenceText->setLineWrapMode(QPlainTextEdit::NoWrap);

    m_errorsCaption = new QLabel(QStringLiteral("Errors:"), this);
    m_errorsCaption->setObjectName(QStringLiteral("Label14"));
    m_errorList = new QPlainTextEdit(this);
    m_errorList->setObjectName(QStringLiteral("Memo2"));
    m_errorList->setFont(fixed);
    m_errorList->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_errorList->setReadOnly(true);

    m_expectedCaption = new QLabel(QStringLiteral("Expected:"), this);
    m_expectedCaption->setObjectName(QStringLiteral("ExpectedCaption"));
    m_expectedList = new QPlainTextEdit(this);
    m_expectedList->setObjectName(QStringLiteral("ExpectedList"));
    m_expectedList->setFont(fixed);
    m_expectedList->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_expectedList->setReadOnly(true);
    // The two lists scroll together, so each expected line stays beside its error.
    connect(m_errorList->verticalScrollBar(), &QScrollBar::valueChanged,
            m_expectedList->verticalScrollBar(), &QScrollBar::setValue);
    connect(m_expectedList->verticalScrollBar(), &QScrollBar::valueChanged,
            m_errorList->verticalScrollBar(), &QScrollBar::setValue);

    m_countLabel = new QLabel(this);
    m_countLabel->setObjectName(QStringLiteral("LineCheckCounts"));
    showCounts(0, 0);

    m_closeKey = new QPushButton(QStringLiteral("Close"), this);
    m_closeKey->setObjectName(QStringLiteral("CloseButton"));
    m_closeKey->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_checkLinesBox, 0, 0, 1, 3);
    grid->addWidget(explanation, 1, 0, 1, 3);
    auto* referenceRow = new QHBoxLayout;
    referenceRow->addWidget(m_referenceCaption);
    referenceRow->addStretch(1);
    referenceRow->addWidget(m_loadKey);
    grid->addLayout(referenceRow, 2, 0);
    grid->addWidget(m_errorsCaption, 2, 1);
    grid->addWidget(m_expectedCaption, 2, 2);
    grid->addWidget(m_referenceText, 3, 0);
    grid->addWidget(m_errorList, 3, 1);
    grid->addWidget(m_expectedList, 3, 2);
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(2, 2);
    auto* closeRow = new QHBoxLayout;
    closeRow->addWidget(m_countLabel);
    closeRow->addStretch(1);
    closeRow->addWidget(m_closeKey);
    grid->addLayout(closeRow, 4, 0, 1, 3);

    connect(m_loadKey, &QPushButton::clicked, this, &LineCheckDialog::loadReferenceRequested);
    connect(m_closeKey, &QPushButton::clicked, this, &QDialog::close);
}

void LineCheckDialog::addExpected(const QString& expected, bool hasExpected) {
    m_expectedList->appendPlainText(hasExpected ? expected : QStringLiteral("(none)"));
}

void LineCheckDialog::clearExpected() {
    m_expectedList->clear();
}

void LineCheckDialog::showCounts(int cycles, int passes) {
    m_countLabel->setText(QStringLiteral("Cycles: %1, passed: %2").arg(cycles).arg(passes));
}

// Beside the panel, not over it: right of it where the screen has room, else left of it, else
// below it; READ, PUNCH and RESET stay uncovered. Once the operator has moved it, it stays put.
void LineCheckDialog::placeBesideParent() {
    const QWidget* panel = parentWidget() ? parentWidget()->window() : nullptr;
    if (!panel)
        return;
    const QRect frame = panel->frameGeometry();
    const QScreen* screen = panel->screen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    const QSize size = frameGeometry().size();
    constexpr int kGapPx = 8;
    QPoint place(frame.right() + 1 + kGapPx, frame.top());
    if (room.isValid() && place.x() + size.width() > room.right() + 1) {
        if (frame.left() - kGapPx - size.width() >= room.left())
            place = QPoint(frame.left() - kGapPx - size.width(), frame.top());
        else
            place = QPoint(frame.left(), frame.bottom() + 1 + kGapPx);
    }
    move(place);
}

void LineCheckDialog::showAndRaise() {
    if (!m_placed) {
        placeBesideParent();
        m_placed = true;
    }
    show();
    raise();
    activateWindow();
}
