#include "window/ProgramView.h"

#include "tape/ProgramMemory.h"
#include "window/CoalescedScrollBar.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <cmath>

namespace {

constexpr int kTextMarginPx = 2;
constexpr int kCaretWidthPx = 2;
constexpr QRgb kGutterColour = 0xFF202020;

QFont ProgramFont() {
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(ProgramView::kFontPixelSize);
    if (!QFontInfo(font).fixedPitch()) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(ProgramView::kFontPixelSize);
    }
    return font;
}

bool IsWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

} // namespace

ProgramView::ProgramView(ProgramMemory* memory, QWidget* parent)
    : QAbstractScrollArea(parent), m_memory(memory),
      m_verticalBar(new CoalescedScrollBar(Qt::Vertical, this)),
      m_horizontalBar(new CoalescedScrollBar(Qt::Horizontal, this)), m_popupMenu(new QMenu(this)),
      m_saveAction(new QAction(QStringLiteral("Save"), this)) {
    setVerticalScrollBar(m_verticalBar);
    setHorizontalScrollBar(m_horizontalBar);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    viewport()->setCursor(Qt::IBeamCursor);
    setAttribute(Qt::WA_InputMethodEnabled, false);

    m_popupMenu->setObjectName(QStringLiteral("PopupMenu1"));
    m_saveAction->setObjectName(QStringLiteral("MenuItem1"));
    m_popupMenu->addAction(m_saveAction);
    connect(m_saveAction, &QAction::triggered, this, &ProgramView::saveRequested);

    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &ProgramView::onFrameTick);
    connect(m_verticalBar, &CoalescedScrollBar::changeToShow, this, &ProgramView::requestRepaint);
    connect(m_horizontalBar, &CoalescedScrollBar::changeToShow, this, &ProgramView::requestRepaint);

    connect(m_memory, &ProgramMemory::linesAppended, this, &ProgramView::onLinesAppended);
    connect(m_memory, &ProgramMemory::lineReplaced, this, &ProgramView::onLineReplaced);
    connect(m_memory, &ProgramMemory::linesReset, this, &ProgramView::onLinesReset);

    m_font = ProgramFont();
    updateFontMetrics();
    m_gutterWidthPx = static_cast<int>(std::ceil(m_charWidth));
    applyStyleColours();
    onLinesReset();
}

ProgramView::~ProgramView() = default;

// ---- caret and selection ----

int ProgramView::lineLength(int line) const {
    return line >= 0 && line < m_memory->lineCount() ? m_memory->lineLength(line) : 0;
}

int ProgramView::caretColumn() const {
    return qMin(m_caretColumn, lineLength(m_caretLine));
}

void ProgramView::setCaretLine(int line) {
    const int last = qMax(0, m_memory->lineCount() - 1);
    moveCaret({qBound(0, line, last), m_caretColumn}, false);
}

void ProgramView::setCaretPosition(int line, int column, bool extendSelection) {
    const int last = qMax(0, m_memory->lineCount() - 1);
    line = qBound(0, line, last);
    moveCaret({line, qBound(0, column, lineLength(line))}, extendSelection);
}

void ProgramView::moveCaret(TextPosition to, bool extendSelection) {
    if (to.line != m_caretLine)
        trimLeftLine(to.line);
    m_caretLine = to.line;
    m_caretColumn = qMax(0, to.column);
    if (!extendSelection)
        m_anchor = caretPosition();
    ensureCaretVisible();
    requestRepaint();
}

// Trailing spaces go from a line the operator typed in once the caret leaves it.
void ProgramView::trimLeftLine(int newLine) {
    const int edited = m_editedLine;
    if (edited < 0 || edited == newLine || edited >= m_memory->lineCount())
        return;
    m_editedLine = -1;
    const QString text = m_memory->line(edited);
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1) == QLatin1Char(' '))
        --end;
    if (end != text.size())
        m_memory->replaceLine(edited, text.left(end));
}

bool ProgramView::hasSelection() const {
    return m_anchor != caretPosition();
}

std::pair<ProgramView::TextPosition, ProgramView::TextPosition>
ProgramView::selectionRange() const {
    const TextPosition caret = caretPosition();
    return caret < m_anchor ? std::pair{caret, m_anchor} : std::pair{m_anchor, caret};
}

QString ProgramView::selectedText() const {
    if (!hasSelection())
        return {};
    const auto [start, end] = selectionRange();
    if (start.line == end.line)
        return m_memory->line(start.line).mid(start.column, end.column - start.column);
    QStringList parts;
    parts.append(m_memory->line(start.line).mid(start.column));
    for (int line = start.line + 1; line < end.line; ++line)
        parts.append(m_memory->line(line));
    parts.append(m_memory->line(end.line).left(end.column));
    return parts.join(QLatin1Char('\n'));
}

void ProgramView::selectAll() {
    if (m_memory->isEmpty())
        return;
    m_anchor = {0, 0};
    const int last = m_memory->lineCount() - 1;
    m_caretLine = last;
    m_caretColumn = lineLength(last);
    ensureCaretVisible();
    requestRepaint();
}

void ProgramView::copy() {
    if (hasSelection())
        QApplication::clipboard()->setText(selectedText());
}

void ProgramView::cut() {
    if (!hasSelection())
        return;
    copy();
    deleteSelection();
}

void ProgramView::paste() {
    const QString text = QApplication::clipboard()->text();
    if (!text.isEmpty())
        insertText(text);
}

// ---- editing: every change goes through the program memory ----

void ProgramView::ensureOneLine() {
    if (m_memory->isEmpty())
        m_memory->appendLine(QString());
}

bool ProgramView::deleteSelection() {
    if (!hasSelection())
        return false;
    auto [start, end] = selectionRange();
    // The anchor may lie past the end of a line that was trimmed since it was set.
    start.column = qMin(start.column, lineLength(start.line));
    const QString joined =
        m_memory->line(start.line).left(start.column) + m_memory->line(end.line).mid(end.column);
    m_memory->replaceLine(start.line, joined);
    if (end.line > start.line)
        m_memory->removeLines(start.line + 1, end.line - start.line);
    m_caretLine = start.line;
    m_caretColumn = start.column;
    m_anchor = start;
    m_editedLine = start.line;
    return true;
}

void ProgramView::insertText(const QString& text) {
    ensureOneLine();
    deleteSelection();
    const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QStringList parts = text.split(lineBreak);
    const int line = m_caretLine;
    const QString current = m_memory->line(line);
    const int column = caretColumn();
    const QString suffix = current.mid(column);
    int lastLine = line;
    if (parts.size() == 1) {
        m_memory->replaceLine(line, current.left(column) + parts.front() + suffix);
    } else {
        m_memory->replaceLine(line, current.left(column) + parts.front());
        QStringList following = parts.mid(1);
        following.last() += suffix;
        m_memory->insertLines(line + 1, following);
        lastLine = line + static_cast<int>(following.size());
    }
    const int newColumn = lineLength(lastLine) - static_cast<int>(suffix.size());
    m_editedLine = lastLine;
    moveCaret({lastLine, newColumn}, false);
}

void ProgramView::backspace() {
    if (deleteSelection()) {
        moveCaret(caretPosition(), false);
        return;
    }
    if (m_memory->isEmpty())
        return;
    const int line = m_caretLine;
    const int column = caretColumn();
    if (column > 0) {
        m_memory->replaceLine(line, QString(m_memory->line(line)).remove(column - 1, 1));
        m_editedLine = line;
        moveCaret({line, column - 1}, false);
    } else if (line > 0) {
        const int joinColumn = lineLength(line - 1);
        m_memory->replaceLine(line - 1, m_memory->line(line - 1) + m_memory->line(line));
        m_memory->removeLines(line, 1);
        m_editedLine = line - 1;
        moveCaret({line - 1, joinColumn}, false);
    }
}

void ProgramView::deleteForward() {
    if (deleteSelection()) {
        moveCaret(caretPosition(), false);
        return;
    }
    if (m_memory->isEmpty())
        return;
    const int line = m_caretLine;
    const int column = caretColumn();
    if (column < lineLength(line)) {
        m_memory->replaceLine(line, QString(m_memory->line(line)).remove(column, 1));
    } else if (line + 1 < m_memory->lineCount()) {
        m_memory->replaceLine(line, m_memory->line(line) + m_memory->line(line + 1));
        m_memory->removeLines(line + 1, 1);
    }
    m_editedLine = line;
    moveCaret({line, column}, false);
}

// ---- program memory changes ----

void ProgramView::onLinesAppended(int first, int count) {
    int longest = m_maxLineLength;
    for (int line = first; line < first + count; ++line)
        longest = qMax(longest, lineLength(line));
    setMaxLineLength(longest);
    updateScrollRanges();
    requestRepaint();
}

void ProgramView::onLineReplaced(int index) {
    setMaxLineLength(qMax(m_maxLineLength, lineLength(index)));
    requestRepaint();
}

void ProgramView::onLinesReset() {
    int longest = 0;
    const int count = m_memory->lineCount();
    for (int line = 0; line < count; ++line)
        longest = qMax(longest, lineLength(line));
    m_maxLineLength = -1;
    setMaxLineLength(longest);
    const int last = qMax(0, count - 1);
    m_caretLine = qBound(0, m_caretLine, last);
    m_anchor.line = qBound(0, m_anchor.line, last);
    m_anchor.column = qBound(0, m_anchor.column, lineLength(m_anchor.line));
    if (count == 0)
        m_caretColumn = 0;
    m_editedLine = -1;
    updateScrollRanges();
    requestRepaint();
}

void ProgramView::setMaxLineLength(int length) {
    if (length == m_maxLineLength)
        return;
    m_maxLineLength = length;
    m_horizontalBar->setRange(0, qMax(0, m_maxLineLength + 1 - visibleColumnCount()));
}

// ---- scrolling and layout ----

int ProgramView::visibleLineCount() const {
    return qMax(1, viewport()->height() / qMax(1, m_lineHeight));
}

int ProgramView::visibleColumnCount() const {
    const qreal width = viewport()->width() - textLeft();
    return qMax(1, static_cast<int>(width / m_charWidth));
}

int ProgramView::firstVisibleLine() const {
    return m_verticalBar->value();
}

qreal ProgramView::textLeft() const {
    return m_gutterWidthPx + kTextMarginPx;
}

// The range changes with every appended line. Signals stay blocked so that the scroll area does
// not queue a relayout per line; the bar is always shown, so there is nothing to relayout.
void ProgramView::updateScrollRanges() {
    const int page = visibleLineCount();
    const QSignalBlocker blocker(m_verticalBar);
    m_verticalBar->setPageStep(page);
    m_verticalBar->setRange(0, qMax(0, m_memory->lineCount() - page));
}

void ProgramView::ensureCaretVisible() {
    const int page = visibleLineCount();
    int top = m_verticalBar->value();
    if (m_caretLine < top)
        top = m_caretLine;
    else if (m_caretLine >= top + page)
        top = m_caretLine - page + 1;
    if (top != m_verticalBar->value()) {
        const QSignalBlocker blocker(m_verticalBar);
        m_verticalBar->setValue(top);
    }
    const int columns = visibleColumnCount();
    const int column = caretColumn();
    int left = m_horizontalBar->value();
    if (column < left)
        left = column;
    else if (column >= left + columns)
        left = column - columns + 1;
    if (left != m_horizontalBar->value())
        m_horizontalBar->setValue(left);
}

void ProgramView::scrollContentsBy(int, int) {
    requestRepaint();
}

void ProgramView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    m_horizontalBar->setPageStep(visibleColumnCount());
    m_horizontalBar->setRange(0, qMax(0, m_maxLineLength + 1 - visibleColumnCount()));
    updateScrollRanges();
    ensureCaretVisible();
    requestRepaint();
}

void ProgramView::updateFontMetrics() {
    const QFontMetricsF metrics(m_font);
    m_charWidth = qMax<qreal>(1, metrics.horizontalAdvance(QLatin1Char('0')));
    m_lineHeight = qMax(1, static_cast<int>(std::ceil(metrics.height())));
    m_ascent = static_cast<int>(std::ceil(metrics.ascent()));
}

// ---- painting ----

void ProgramView::requestRepaint() {
    if (m_repaintPending)
        return;
    m_repaintPending = true;
    const qint64 sinceLast = m_sinceLastPaint.isValid() ? m_sinceLastPaint.elapsed() : kFrameMs;
    m_frameTimer.start(static_cast<int>(qMax<qint64>(0, kFrameMs - sinceLast)));
}

// The pending flag stays set until the paint itself, so requests between this tick and the
// paint it causes add nothing.
void ProgramView::onFrameTick() {
    viewport()->update();
    m_verticalBar->update();
    m_horizontalBar->update();
}

void ProgramView::forceFullRedraw() {
    setUpdatesEnabled(false);
    updateFontMetrics();
    m_horizontalBar->setPageStep(visibleColumnCount());
    updateScrollRanges();
    ensureCaretVisible();
    setUpdatesEnabled(true);
    viewport()->update(viewport()->rect());
    m_verticalBar->update();
    m_horizontalBar->update();
}

void ProgramView::applyStyleColours() {
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, QColor::fromRgba(kFillColour));
    palette.setColor(QPalette::Window, QColor::fromRgba(kFillColour));
    palette.setColor(QPalette::Text, QColor::fromRgba(kTextColour));
    viewport()->setPalette(palette);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    m_gutterWidthPx = kStyledGutterWidthPx;
    requestRepaint();
}

void ProgramView::paintEvent(QPaintEvent*) {
    m_repaintPending = false;
    m_frameTimer.stop();
    m_sinceLastPaint.start();

    QPainter painter(viewport());
    const QRect area = viewport()->rect();
    painter.fillRect(area, QColor::fromRgba(kFillColour));
    painter.fillRect(QRect(0, 0, m_gutterWidthPx, area.height()), QColor::fromRgba(kGutterColour));
    painter.setFont(m_font);

    const int top = m_verticalBar->value();
    const int leftColumn = m_horizontalBar->value();
    const int rows = area.height() / m_lineHeight + 1;
    const int columns = visibleColumnCount() + 2;
    const qreal left = textLeft();
    const int count = m_memory->lineCount();
    const int bandRow = m_caretLine - top;
    if (bandRow >= 0 && bandRow < rows)
        // Across the gutter too: the bar runs unbroken from the view's left edge.
        painter.fillRect(QRect(0, bandRow * m_lineHeight, area.width(), m_lineHeight),
                         QColor::fromRgba(kBandColour));

    painter.setPen(QColor::fromRgba(kTextColour));
    for (int row = 0; row < rows && top + row < count; ++row) {
        const int line = top + row;
        const int y = row * m_lineHeight;
        if (hasSelection())
            paintSelection(painter, line, y);
        painter.setPen(QColor::fromRgba(kTextColour));
        const QString text = m_memory->line(line);
        if (text.size() > leftColumn)
            painter.drawText(QPointF(left, y + m_ascent), text.mid(leftColumn, columns));
    }

    if (bandRow >= 0 && bandRow < rows) {
        const qreal x = left + (caretColumn() - leftColumn) * m_charWidth;
        painter.fillRect(QRectF(x, bandRow * m_lineHeight, kCaretWidthPx, m_lineHeight),
                         QColor::fromRgba(kCaretColour));
    }
}

void ProgramView::paintSelection(QPainter& painter, int line, int y) const {
    const auto [start, end] = selectionRange();
    if (line < start.line || line > end.line)
        return;
    const int from = line == start.line ? start.column : 0;
    // A selected line break shows as one selected cell past the line's end.
    const int to = line == end.line ? end.column : lineLength(line) + 1;
    if (to <= from)
        return;
    const int leftColumn = m_horizontalBar->value();
    const qreal x = textLeft() + (from - leftColumn) * m_charWidth;
    painter.fillRect(QRectF(x, y, (to - from) * m_charWidth, m_lineHeight),
                     QColor::fromRgba(kSelectionColour));
}

// ---- input ----

bool ProgramView::event(QEvent* event) {
    // Tab is typed into the program (as four spaces), not used to move the focus.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ControlModifier)) {
            insertText(QStringLiteral("\t"));
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void ProgramView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (!handleMovementKey(event) && !handleEditingKey(event)) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool ProgramView::handleMovementKey(QKeyEvent* event) {
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const int lastLine = qMax(0, m_memory->lineCount() - 1);
    const TextPosition caret = caretPosition();
    const int page = visibleLineCount();
    switch (event->key()) {
    case Qt::Key_Left:
        if (!extend && hasSelection())
            moveCaret(selectionRange().first, false);
        else if (caret.column > 0)
            moveCaret({caret.line, caret.column - 1}, extend);
        else if (caret.line > 0)
            moveCaret({caret.line - 1, lineLength(caret.line - 1)}, extend);
        return true;
    case Qt::Key_Right:
        if (!extend && hasSelection())
            moveCaret(selectionRange().second, false);
        else if (caret.column < lineLength(caret.line))
            moveCaret({caret.line, caret.column + 1}, extend);
        else if (caret.line < lastLine)
            moveCaret({caret.line + 1, 0}, extend);
        return true;
    case Qt::Key_Up:
        moveCaret({qMax(0, caret.line - 1), m_caretColumn}, extend);
        return true;
    case Qt::Key_Down:
        moveCaret({qMin(lastLine, caret.line + 1), m_caretColumn}, extend);
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const int step = event->key() == Qt::Key_PageUp ? -page : page;
        const int top = m_verticalBar->value();
        moveCaret({qBound(0, caret.line + step, lastLine), m_caretColumn}, extend);
        const QSignalBlocker blocker(m_verticalBar);
        m_verticalBar->setValue(qBound(m_caretLine - page + 1, top + step, m_caretLine));
        return true;
    }
    case Qt::Key_Home:
        moveCaret(control ? TextPosition{0, 0} : TextPosition{caret.line, 0}, extend);
        return true;
    case Qt::Key_End:
        moveCaret(control ? TextPosition{lastLine, lineLength(lastLine)}
                          : TextPosition{caret.line, lineLength(caret.line)},
                  extend);
        return true;
    default:
        return false;
    }
}

bool ProgramView::handleEditingKey(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        insertText(QStringLiteral("\n"));
        return true;
    case Qt::Key_Backspace:
        backspace();
        return true;
    case Qt::Key_Delete:
        deleteForward();
        return true;
    default:
        break;
    }
    const QString text = event->text();
    const bool command = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    if (command || text.isEmpty() || !text.front().isPrint())
        return false;
    insertText(text);
    return true;
}

ProgramView::TextPosition ProgramView::positionAt(const QPoint& point) const {
    const int lastLine = qMax(0, m_memory->lineCount() - 1);
    const int row = static_cast<int>(std::floor(static_cast<qreal>(point.y()) / m_lineHeight));
    const int line = qBound(0, m_verticalBar->value() + row, lastLine);
    const qreal cells = (point.x() - textLeft()) / m_charWidth;
    const int column = m_horizontalBar->value() + static_cast<int>(std::lround(cells));
    return {line, qBound(0, column, lineLength(line))};
}

void ProgramView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    moveCaret(positionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    m_mouseSelecting = true;
}

void ProgramView::mouseMoveEvent(QMouseEvent* event) {
    if (m_mouseSelecting && (event->buttons() & Qt::LeftButton))
        moveCaret(positionAt(event->position().toPoint()), true);
}

void ProgramView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_mouseSelecting = false;
}

void ProgramView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_memory->isEmpty())
        return;
    const TextPosition at = positionAt(event->position().toPoint());
    const QString text = m_memory->line(at.line);
    int start = at.column;
    int end = at.column;
    while (start > 0 && IsWordCharacter(text.at(start - 1)))
        --start;
    while (end < text.size() && IsWordCharacter(text.at(end)))
        ++end;
    moveCaret({at.line, start}, false);
    moveCaret({at.line, end}, true);
}

void ProgramView::contextMenuEvent(QContextMenuEvent* event) {
    m_popupMenu->exec(event->globalPos());
}

void ProgramView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::StyleChange)
        emit styleApplied();
}
