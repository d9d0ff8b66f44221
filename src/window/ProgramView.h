#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QTimer>

class CoalescedScrollBar;
class ProgramMemory;
class QAction;
class QMenu;

// The program view: shows the lines of a ProgramMemory in lime on black, with the caret line
// drawn as a blue band, and lets the operator edit them. It paints only the lines that show and
// keeps no copy of the text, so a program of millions of lines costs the view nothing per line
// beyond a scroll bar update. Every change of the caret, the band and the scroll position takes
// effect at once; the painting that shows it happens at most once per frame.
class ProgramView : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct TextPosition {
        int line = 0;
        int column = 0;
        auto operator<=>(const TextPosition&) const = default;
    };

    static constexpr int kFrameMs = 16;
    static constexpr QRgb kTextColour = 0xFF00FF00;
    static constexpr QRgb kFillColour = 0xFF000000;
    static constexpr QRgb kBandColour = 0xFF1B26B5;
    static constexpr QRgb kCaretColour = 0xFFFFFFFF;
    static constexpr QRgb kSelectionColour = 0xFF5A5A5A;
    static constexpr int kStyledGutterWidthPx = 1;
    static constexpr int kFontPixelSize = 13;

    explicit ProgramView(ProgramMemory* memory, QWidget* parent = nullptr);
    ~ProgramView() override;

    ProgramMemory* memory() const { return m_memory; }

    int caretLine() const { return m_caretLine; }
    // The caret's column within its line (never beyond the line's end).
    int caretColumn() const;
    // Moves the caret to a line (clamped to the program), keeping its column, clears the
    // selection and scrolls so that the line shows.
    void setCaretLine(int line);
    // Moves the caret; with extendSelection the selection grows from its anchor.
    void setCaretPosition(int line, int column, bool extendSelection = false);
    int firstVisibleLine() const;
    int visibleLineCount() const;

    bool hasSelection() const;
    QString selectedText() const; // lines joined by '\n'
    void selectAll();
    void copy();
    void cut();
    void paste();
    // Types text at the caret, replacing the selection; line breaks in it split the line.
    void insertText(const QString& text);

    // Asks for a repaint; several requests within a frame give one paint.
    void requestRepaint();
    // Recomputes the text layout and redraws the whole view.
    void forceFullRedraw();
    // Black text area, one-pixel gutter: the view's own colours over whatever style is applied.
    void applyStyleColours();
    int gutterWidth() const { return m_gutterWidthPx; }
    const QFont& textFont() const { return m_font; }

    QMenu* popupMenu() const { return m_popupMenu; }
    QAction* saveAction() const { return m_saveAction; }

signals:
    void saveRequested(); // "Save" chosen in the right-click menu
    void styleApplied();  // the view's style was (re)applied

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void onLinesAppended(int first, int count);
    void onLineReplaced(int index);
    void onLinesReset();
    void onFrameTick();

    void updateFontMetrics();
    void updateScrollRanges();
    void setMaxLineLength(int length);
    void ensureCaretVisible();
    void moveCaret(TextPosition to, bool extendSelection);
    void trimLeftLine(int newLine);
    bool handleMovementKey(QKeyEvent* event);
    bool handleEditingKey(QKeyEvent* event);
    void backspace();
    void deleteForward();
    bool deleteSelection();
    void ensureOneLine();

    int lineLength(int line) const;
    TextPosition caretPosition() const { return {m_caretLine, caretColumn()}; }
    std::pair<TextPosition, TextPosition> selectionRange() const;
    TextPosition positionAt(const QPoint& viewportPoint) const;
    int visibleColumnCount() const;
    qreal textLeft() const;
    void paintSelection(QPainter& painter, int line, int y) const;

    ProgramMemory* m_memory;
    CoalescedScrollBar* m_verticalBar;
    CoalescedScrollBar* m_horizontalBar;
    QMenu* m_popupMenu;
    QAction* m_saveAction;

    QFont m_font;
    qreal m_charWidth = 8;
    int m_lineHeight = 16;
    int m_ascent = 12;
    int m_gutterWidthPx = 8;
    int m_maxLineLength = 0;

    int m_caretLine = 0;
    int m_caretColumn = 0; // the wanted column; the shown one is bounded by the line's length
    TextPosition m_anchor;
    bool m_mouseSelecting = false;
    int m_editedLine = -1; // the line the operator typed in last; trimmed when the caret leaves it

    QTimer m_frameTimer;
    QElapsedTimer m_sinceLastPaint;
    bool m_repaintPending = false;
};
