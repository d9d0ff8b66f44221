#include "InputEvents.h"

#include "tape/ProgramMemory.h"
#include "window/ProgramView.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

class ProgramViewTest : public ::testing::Test {
protected:
    ProgramMemory memory;
    ProgramView view{&memory};

    void SetUp() override {
        view.resize(297, 257);
        view.show();
    }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        PressKey(&view, key, modifiers);
    }
    ProgramView::TextPosition caret() const { return {view.caretLine(), view.caretColumn()}; }
};

struct EditCase {
    const char* name;
    QStringList before;
    ProgramView::TextPosition at;
    int key;
    QStringList after;
    ProgramView::TextPosition caretAfter;
};

void PrintTo(const EditCase& edit, std::ostream* out) { *out << edit.name; }

class EditingKey : public ProgramViewTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditingKey, ChangesTheProgramAndMovesTheCaret) {
    const EditCase& edit = GetParam();
    memory.setLines(edit.before);
    view.setCaretPosition(edit.at.line, edit.at.column);
    press(edit.key);
    EXPECT_EQ(memory.lines(), edit.after);
    EXPECT_EQ(caret(), edit.caretAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EditingKey,
    ::testing::Values(
        EditCase{"EnterSplits",
                 {"N10 G01", "N20"},
                 {0, 3},
                 Qt::Key_Return,
                 {"N10", " G01", "N20"},
                 {1, 0}},
        EditCase{"EnterAtEndAddsEmptyLine", {"N10"}, {0, 3}, Qt::Key_Enter, {"N10", ""}, {1, 0}},
        EditCase{"BackspaceJoins", {"N10", "G01"}, {1, 0}, Qt::Key_Backspace, {"N10G01"}, {0, 3}},
        EditCase{"BackspaceDeletes", {"N10"}, {0, 2}, Qt::Key_Backspace, {"N0"}, {0, 1}},
        EditCase{
            "BackspaceAtStartDoesNothing", {"N10"}, {0, 0}, Qt::Key_Backspace, {"N10"}, {0, 0}},
        EditCase{"DeleteJoins", {"N10", "G01"}, {0, 3}, Qt::Key_Delete, {"N10G01"}, {0, 3}},
        EditCase{"DeleteDeletes", {"N10"}, {0, 0}, Qt::Key_Delete, {"10"}, {0, 0}},
        EditCase{
            "DeleteAtEndOfLastLineDoesNothing", {"N10"}, {0, 3}, Qt::Key_Delete, {"N10"}, {0, 3}},
        EditCase{"TabBecomesFourSpaces", {"N10"}, {0, 3}, Qt::Key_Tab, {"N10    "}, {0, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramViewTest, TypingIntoAnEmptyProgramMakesItsFirstLine) {
    TypeText(&view, QStringLiteral("%"));
    EXPECT_EQ(memory.lines(), QStringList{"%"});
    EXPECT_EQ(caret(), (ProgramView::TextPosition{0, 1}));
}

TEST_F(ProgramViewTest, ShiftKeysSelectAndTypingReplacesTheSelection) {
    memory.setLines({"N10 G01 X5", "N20 G00"});
    view.setCaretPosition(0, 4);
    press(Qt::Key_Right, Qt::ShiftModifier);
    press(Qt::Key_Right, Qt::ShiftModifier);
    press(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(view.selectedText(), QStringLiteral("G01"));
    TypeText(&view, QStringLiteral("G02"));
    EXPECT_EQ(memory.line(0), QStringLiteral("N10 G02 X5"));
    EXPECT_FALSE(view.hasSelection());

    view.setCaretPosition(0, 8);
    press(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(view.selectedText(), QStringLiteral("X5\nN20 G00"));
    press(Qt::Key_Delete);
    EXPECT_EQ(memory.lines(), QStringList{"N10 G02 "});
}

TEST_F(ProgramViewTest, PasteOfSeveralLinesSplitsThemAndExpandsTabs) {
    memory.setLines({"N10 X1", "N30"});
    view.setCaretPosition(0, 4);
    QApplication::clipboard()->setText(QStringLiteral("A\r\nB\tC\nD\rE"));
    press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(memory.lines(), (QStringList{"N10 A", "B    C", "D", "EX1", "N30"}));
    EXPECT_EQ(caret(), (ProgramView::TextPosition{3, 1}));
}

TEST_F(ProgramViewTest, CutAndCopyUseTheClipboard) {
    memory.setLines({"N10", "N20", "N30"});
    view.setCaretPosition(0, 1);
    press(Qt::Key_Down, Qt::ShiftModifier);
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("10\nN"));
    press(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(memory.lines(), (QStringList{"N20", "N30"}));
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.selectedText(), QStringLiteral("N20\nN30"));
}

TEST_F(ProgramViewTest, MovementKeys) {
    QStringList lines;
    for (int i = 0; i < 100; ++i)
        lines.append(QStringLiteral("N%1").arg(i * 10));
    memory.setLines(lines);
    const int page = view.visibleLineCount();
    press(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(caret(), (ProgramView::TextPosition{99, 4}));
    EXPECT_EQ(view.firstVisibleLine(), 100 - page);
    press(Qt::Key_Home);
    EXPECT_EQ(caret(), (ProgramView::TextPosition{99, 0}));
    press(Qt::Key_PageUp);
    EXPECT_EQ(view.caretLine(), 99 - page);
    press(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(caret(), (ProgramView::TextPosition{0, 0}));
    EXPECT_EQ(view.firstVisibleLine(), 0);
    press(Qt::Key_PageDown);
    EXPECT_EQ(view.caretLine(), page);
    press(Qt::Key_Left);
    EXPECT_EQ(caret(), (ProgramView::TextPosition{page - 1, static_cast<int>(lines.at(page - 1).size())}));
    press(Qt::Key_Right);
    EXPECT_EQ(caret(), (ProgramView::TextPosition{page, 0}));
}

TEST_F(ProgramViewTest, MousePlacesTheCaretAndDragSelects) {
    memory.setLines({"N10 G01 X5", "N20 G00 Y7"});
    const QFontMetricsF metrics(view.textFont());
    const qreal cell = metrics.horizontalAdvance(QLatin1Char('0'));
    const int left = view.gutterWidth() + 2;
    const int rowHeight = qCeil(metrics.height());
    auto at = [&](int line, int column) {
        return QPoint(left + qRound(column * cell), line * rowHeight + rowHeight / 2);
    };
    QWidget* area = view.viewport();
    SendMouse(area, QEvent::MouseButtonPress, at(1, 4));
    SendMouse(area, QEvent::MouseButtonRelease, at(1, 4));
    EXPECT_EQ(caret(), (ProgramView::TextPosition{1, 4}));

    SendMouse(area, QEvent::MouseButtonPress, at(0, 4));
    SendMouse(area, QEvent::MouseMove, at(0, 7));
    SendMouse(area, QEvent::MouseButtonRelease, at(0, 7));
    EXPECT_EQ(view.selectedText(), QStringLiteral("G01"));

    SendMouse(area, QEvent::MouseButtonPress, at(1, 3), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(view.selectedText(), QStringLiteral("G01 X5\nN20"));
}

TEST_F(ProgramViewTest, MouseWheelScrollsWithoutMovingTheCaret) {
    QStringList lines;
    for (int i = 0; i < 100; ++i)
        lines.append(QStringLiteral("N%1").arg(i * 10));
    memory.setLines(lines);
    const QPointF inside(20, 20);
    QWheelEvent wheel(inside, view.viewport()->mapToGlobal(inside), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &wheel);
    EXPECT_GT(view.firstVisibleLine(), 0);
    EXPECT_EQ(view.caretLine(), 0);
}

TEST_F(ProgramViewTest, TrailingSpacesGoWhenTheCaretLeavesAnEditedLine) {
    memory.setLines({"N10", "N20  "});
    view.setCaretPosition(0, 3);
    TypeText(&view, QStringLiteral("  "));
    EXPECT_EQ(memory.line(0), QStringLiteral("N10  "));
    press(Qt::Key_Down);
    EXPECT_EQ(memory.lines(), (QStringList{"N10", "N20  "})); // only the edited line
}

// Selecting away from an edited line trims it under the selection's start; what replaces the
// selection still goes where the selection began.
TEST_F(ProgramViewTest, TypingOverASelectionThatStartsPastATrimmedLineEnd) {
    memory.setLines({"N10", "G01 X5", "N30"});
    view.setCaretPosition(0, 3);
    TypeText(&view, QStringLiteral("  "));
    press(Qt::Key_Down, Qt::ShiftModifier);
    press(Qt::Key_Home, Qt::ShiftModifier);
    press(Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_EQ(memory.line(0), QStringLiteral("N10"));
    TypeText(&view, QStringLiteral("M"));
    EXPECT_EQ(memory.lines(), (QStringList{"N10M01 X5", "N30"}));
    EXPECT_EQ(caret(), (ProgramView::TextPosition{0, 4}));
}

TEST_F(ProgramViewTest, ClearingTheProgramPutsTheCaretAtTheStart) {
    memory.setLines({"N10", "N20", "N30"});
    view.setCaretPosition(2, 2);
    memory.clear();
    EXPECT_EQ(caret(), (ProgramView::TextPosition{0, 0}));
    EXPECT_FALSE(view.hasSelection());
}

TEST_F(ProgramViewTest, StyledViewHasBlackFillAndOnePixelGutter) {
    view.applyStyleColours();
    EXPECT_EQ(view.gutterWidth(), ProgramView::kStyledGutterWidthPx);
    EXPECT_EQ(view.viewport()->palette().color(QPalette::Base),
              QColor::fromRgba(ProgramView::kFillColour));
    memory.setLines({"N10", "N20"});
    view.setCaretLine(1);
    view.forceFullRedraw();
    const QImage image = view.viewport()->grab().toImage();
    const int rowHeight = qCeil(QFontMetricsF(view.textFont()).height());
    EXPECT_EQ(image.pixelColor(image.width() - 2, image.height() - 2),
              QColor::fromRgba(ProgramView::kFillColour));
    EXPECT_EQ(image.pixelColor(image.width() - 2, rowHeight + rowHeight / 2),
              QColor::fromRgba(ProgramView::kBandColour));
}

} // namespace
