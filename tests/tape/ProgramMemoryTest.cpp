#include "tape/ProgramMemory.h"

#include "tape/TapeText.h"

#include <QRandomGenerator>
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

// Each line against its copy in a plain list: text, length and tape bytes.
void ExpectHolds(const ProgramMemory& memory, const QStringList& model, const std::string& step) {
    ASSERT_EQ(memory.lineCount(), model.size()) << step;
    for (int i = 0; i < model.size(); ++i) {
        ASSERT_EQ(memory.line(i), model.at(i)) << step << ", line " << i;
        ASSERT_EQ(memory.lineLength(i), model.at(i).size()) << step << ", line " << i;
        ASSERT_EQ(memory.lineLatin1(i), TextToTapeBytes(model.at(i))) << step << ", line " << i;
    }
}

TEST(ProgramMemory, NarrowAndWideLinesComeBackExactlyThroughEveryEdit) {
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");
    const QStringList kinds{
        QString(),
        QStringLiteral("N10 G01 X1"),
        QString::fromLatin1("\xE9\xFF\x7F") + QChar(0) + QStringLiteral("x"), // every byte
        QStringLiteral("O1 (") + QChar(0x4E2D) + QStringLiteral(")"),          // wide
        clef + QStringLiteral("a") + QChar(0xDC00),                              // wide, odd
        QString(300000, QLatin1Char('L')),                                       // own page
        QString(150000, QChar(0x20AC)),                                          // own page, wide
    };
    ProgramMemory memory;
    QStringList model;
    for (const QString& line : kinds) {
        memory.appendLine(line);
        model.append(line);
    }
    ExpectHolds(memory, model, "appended");

    // Random edits (a fixed seed) with lines of every kind, enough replacements to make the
    // memory copy its lines into fresh pages several times.
    QRandomGenerator random(2024);
    for (int step = 0; step < 3000; ++step) {
        const QString text = kinds.at(random.bounded(int(kinds.size()))) +
                             QString::number(step) + kinds.at(random.bounded(3));
        const int at = model.isEmpty() ? 0 : random.bounded(int(model.size()));
        switch (random.bounded(8)) {
        case 0:
            memory.insertLines(at, {text, kinds.at(3)});
            model.insert(at, kinds.at(3));
            model.insert(at, text);
            break;
        case 1:
            memory.removeLines(at, 2);
            model.remove(at, qMin(2, int(model.size()) - at));
            break;
        case 2:
            memory.appendLine(text);
            model.append(text);
            break;
        default:
            memory.replaceLine(at, text);
            if (!model.isEmpty())
                model[at] = text;
            break;
        }
        if (step % 500 == 0)
            ExpectHolds(memory, model, "step " + std::to_string(step));
    }
    ExpectHolds(memory, model, "edited");
    memory.setLines(kinds);
    ExpectHolds(memory, kinds, "loaded");
}

TEST(ProgramMemory, MemoryPerLineIsAtMostTwiceItsCharactersAnd48Bytes) {
    struct Case {
        const char* what;
        QString line;
    };
    const Case cases[] = {
        {"empty", QString()},
        {"34 characters", QStringLiteral("N12345 G01 X-123.456 Y78.9 F1500 ;")},
        {"34 wide characters", QString(34, QChar(0x4E2D))},
        {"1000 characters", QString(1000, QLatin1Char('X'))},
        {"300000 characters", QString(300000, QLatin1Char('X'))},
    };
    for (const Case& c : cases) {
        ProgramMemory memory;
        EXPECT_EQ(memory.memoryBytes(), 0) << c.what;
        const int lines = c.line.size() > 1000 ? 20 : 100000;
        for (int i = 0; i < lines; ++i)
            memory.appendLine(c.line);
        const double perLine = double(memory.memoryBytes()) / lines;
        EXPECT_LE(perLine, 2.0 * c.line.size() + 48) << c.what;
        // Not too little either: at least the characters and one index entry.
        EXPECT_GE(perLine, double(c.line.size()) + 12) << c.what;
        memory.clear();
        EXPECT_EQ(memory.memoryBytes(), 0) << c.what;
    }
}

TEST(ProgramMemory, ReplacedLinesDoNotPileUp) {
    // An edited line leaves its old text behind until the memory copies its lines anew; the
    // garbage never grows past the live text (and a little).
    ProgramMemory memory;
    for (int i = 0; i < 1000; ++i)
        memory.appendLine(QString(40, QLatin1Char('N')));
    const qsizetype before = memory.memoryBytes();
    for (int i = 0; i < 100000; ++i)
        memory.replaceLine(i % 1000, QString(40 + i % 3, QLatin1Char('M')));
    EXPECT_LE(memory.memoryBytes(), 3 * before + 256 * 1024);
    EXPECT_EQ(memory.line(999), QString(40 + 99999 % 3, QLatin1Char('M')));
}

} // namespace
