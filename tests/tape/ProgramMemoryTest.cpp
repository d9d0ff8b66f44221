#include "tape/ProgramMemory.h"

#include <gtest/gtest.h>

namespace {

struct AddedLineCase {
    const char* name;
    QString added;
    QStringList expected;
};

void PrintTo(const AddedLineCase& added, std::ostream* out) { *out << added.name; }

class AddedLine : public ::testing::TestWithParam<AddedLineCase> {};

TEST_P(AddedLine, EntersTheMemoryWithTabsExpandedSplitAtCrWithoutLf) {
    ProgramMemory memory;
    memory.appendLine(QStringLiteral("first"));
    memory.appendLine(GetParam().added);
    EXPECT_EQ(memory.lines(), QStringList{"first"} + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, AddedLine,
                         ::testing::Values(AddedLineCase{"plain", "N10 G01 X1", {"N10 G01 X1"}},
                                           AddedLineCase{"empty", "", {""}},
                                           AddedLineCase{"tab", "N10\tG01", {"N10    G01"}},
                                           AddedLineCase{"tabs", "\t\tX", {"        X"}},
                                           AddedLineCase{"cr", "N10\rN20", {"N10", "N20"}},
                                           AddedLineCase{"crlf", "N10\r\nN20", {"N10", "N20"}},
                                           AddedLineCase{"lfOnly", "N10\nN20\n", {"N10N20"}},
                                           AddedLineCase{"trailingCr", "N10\r", {"N10", ""}},
                                           AddedLineCase{
                                               "crAndTab", "A\tB\rC\t", {"A    B", "C    "}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramMemory, EveryWayInExpandsTabs) {
    ProgramMemory memory;
    memory.setLines({"a\tb", "c"});
    memory.replaceLine(1, "\tc");
    memory.insertLines(1, {"x\t"});
    EXPECT_EQ(memory.lines(), (QStringList{"a    b", "x    ", "    c"}));
}

TEST(ProgramMemory, LoadedLinesAreNotSplitAtCr) {
    ProgramMemory memory;
    memory.setLines({"a\rb"});
    EXPECT_EQ(memory.lineCount(), 1);
}

TEST(ProgramMemory, SignalsTellTheViewWhatChanged) {
    ProgramMemory memory;
    QList<std::pair<int, int>> appended;
    int replaced = 0;
    int reset = 0;
    QObject::connect(&memory, &ProgramMemory::linesAppended, [&](int first, int count) {
        appended.append({first, count});
    });
    QObject::connect(&memory, &ProgramMemory::lineReplaced, [&] { ++replaced; });
    QObject::connect(&memory, &ProgramMemory::linesReset, [&] { ++reset; });
    memory.appendLine("a");
    memory.appendLine("b\rc");
    memory.replaceLine(0, "z");
    memory.replaceLine(7, "ignored");
    memory.removeLines(1, 1);
    EXPECT_EQ(appended, (QList<std::pair<int, int>>{{0, 1}, {1, 2}}));
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(reset, 1);
    EXPECT_EQ(memory.lines(), (QStringList{"z", "c"}));
}

TEST(ProgramMemory, AppendedLineKeepsNoSpareCapacity) {
    QString assembled;
    assembled.reserve(1000);
    assembled += QStringLiteral("N10 G01 X1");
    ProgramMemory memory;
    memory.appendLine(assembled);
    assembled.clear();
    EXPECT_EQ(memory.line(0), QStringLiteral("N10 G01 X1"));
    EXPECT_LE(memory.line(0).capacity(), memory.line(0).size() + 8);
}

} // namespace
