#include "tape/ProgramFile.h"

#include "support/FileSizeLimit.h"
#include "tape/ProgramMemory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <new>
#include <vector>

namespace {

const char* Name(ProgramEncoding encoding) {
    switch (encoding) {
    case ProgramEncoding::Latin1:
        return "Latin-1";
    case ProgramEncoding::Utf8:
        return "UTF-8";
    case ProgramEncoding::Utf16LE:
        return "UTF-16 LE";
    case ProgramEncoding::Utf16BE:
        return "UTF-16 BE";
    }
    return "?";
}

QByteArray Bytes(const char* text, qsizetype size) {
    return QByteArray(text, size);
}

struct DecodeCase {
    const char* what;
    QByteArray bytes;
    QStringList lines;
    ProgramEncoding encoding;
};

std::vector<DecodeCase> DecodeCases() {
    using E = ProgramEncoding;
    const QString umlautA = QString(QChar(0xC4));
    return {
        {"empty file", "", {}, E::Latin1},
        {"CR LF", "%\r\nO1000\r\nM30\r\n", {"%", "O1000", "M30"}, E::Latin1},
        {"lone LF", "a\nb\n", {"a", "b"}, E::Latin1},
        {"lone CR", "a\rb\r", {"a", "b"}, E::Latin1},
        {"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}, E::Latin1},
        {"last line without ending", "a\r\nb", {"a", "b"}, E::Latin1},
        {"empty lines", "\r\n\n\r", {"", "", ""}, E::Latin1},
        {"LF CR is two endings", "a\n\rb", {"a", "", "b"}, E::Latin1},
        {"CR CR LF", "a\r\r\n", {"a", ""}, E::Latin1},
        {"NUL ends the text", Bytes("ab\0cd\r\nef", 9), {"ab"}, E::Latin1},
        {"NUL first", Bytes("\0ab", 3), {}, E::Latin1},
        {"tabs kept", "\tG01\tX1\t\r\n", {"\tG01\tX1\t"}, E::Latin1},
        {"no mark: UTF-8 bytes stay Latin-1",
         "\xC3\x84",
         {QString::fromLatin1("\xC3\x84")},
         E::Latin1},
        {"UTF-8 mark", "\xEF\xBB\xBF\xC3\x84\r\nB", {umlautA, "B"}, E::Utf8},
        {"UTF-8 mark only", "\xEF\xBB\xBF", {}, E::Utf8},
        {"UTF-8 mark twice: the second is text",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "a",
         {QString(QChar(0xFEFF)) + "a"},
         E::Utf8},
        {"UTF-8 with NUL",
         Bytes("\xEF\xBB\xBF"
               "a\0b",
               6),
         {"a"},
         E::Utf8},
        {"UTF-16 LE mark",
         Bytes("\xFF\xFE"
               "A\0\r\0\n\0\xC4\0",
               10),
         {"A", umlautA},
         E::Utf16LE},
        {"UTF-16 BE mark", Bytes("\xFE\xFF\0A\0\r\0B\0\n", 10), {"A", "B"}, E::Utf16BE},
        {"UTF-16 LE NUL",
         Bytes("\xFF\xFE"
               "A\0\0\0B\0",
               8),
         {"A"},
         E::Utf16LE},
        {"UTF-16 odd length",
         Bytes("\xFF\xFE"
               "A\0B",
               5),
         {QString("A") + QChar(0xFFFD)},
         E::Utf16LE},
        {"UTF-8: characters of two to four bytes, a broken one before LF",
         "\xEF\xBB\xBF\xC3\x84x\xE2\x82\xAC\r\n\xF0\x9F\x98\x80\xE2\x82\n\xC3\x84",
         {umlautA + "x" + QString(QChar(0x20AC)),
          QString::fromUtf8("\xF0\x9F\x98\x80") + QChar(0xFFFD) + QChar(0xFFFD), umlautA},
         E::Utf8},
        {"UTF-16 LE: CR LF, lone CR, a character whose low byte is LF",
         Bytes("\xFF\xFE"
               "a\0\r\0\n\0\r\0b\0\n\x01\r\0",
               16),
         {"a", "", "b" + QString(QChar(0x010A))},
         E::Utf16LE},
    };
}

TEST(ProgramFile, DecodesEncodingsLineEndingsAndNul) {
    for (const DecodeCase& c : DecodeCases()) {
        const ProgramText text = DecodeProgramFile(c.bytes);
        EXPECT_EQ(text.lines, c.lines) << c.what;
        EXPECT_STREQ(Name(text.encoding), Name(c.encoding)) << c.what;
    }
}

TEST(ProgramFile, TrimsTrailingBlanksAndControlCharacters) {
    struct Case {
        QString line;
        QString trimmed;
    };
    const Case cases[] = {
        {"G01 X1  ", "G01 X1"}, {"G01\t \r\n\x1F", "G01"},
        {"  N10", "  N10"},     {"a !", "a !"},
        {"a\x7F", "a\x7F"},     {QString("a") + QChar(0xA0), QString("a") + QChar(0xA0)},
        {" \t ", ""},           {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrimProgramLine(c.line), c.trimmed) << c.line.toStdString();
    EXPECT_EQ(TrimProgramLines({"a ", "b\t", " "}), QStringList({"a", "b", ""}));
}

TEST(ProgramFile, EncodesWithMarkAndCrLfTrimmingEveryLine) {
    struct Case {
        ProgramEncoding encoding;
        QStringList lines;
        QByteArray bytes;
    };
    using E = ProgramEncoding;
    const QString text = QString("A") + QChar(0xC4) + QChar(0x20AC) + "  ";
    const Case cases[] = {
        {E::Latin1, {}, ""},
        {E::Utf8, {}, "\xEF\xBB\xBF"},
        {E::Utf16LE, {}, "\xFF\xFE"},
        {E::Utf16BE, {}, "\xFE\xFF"},
        {E::Latin1, {text, "\t"}, "A\xC4?\r\n\r\n"},
        {E::Utf8,
         {text},
         "\xEF\xBB\xBF"
         "A\xC3\x84\xE2\x82\xAC\r\n"},
        {E::Utf16LE,
         {text},
         Bytes("\xFF\xFE"
               "A\0\xC4\0\xAC\x20\r\0\n\0",
               12)},
        {E::Utf16BE, {text}, Bytes("\xFE\xFF\0A\0\xC4\x20\xAC\0\r\0\n", 12)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeProgramFile(c.lines, c.encoding).toHex(' ').toStdString(),
                  c.bytes.toHex(' ').toStdString())
            << Name(c.encoding);
        const ProgramText back = DecodeProgramFile(c.bytes);
        EXPECT_STREQ(Name(back.encoding), Name(c.encoding));
    }
}

class ProgramFileOnDisk : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    void writeRaw(const QString& file, const QByteArray& bytes) const {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    static QByteArray readRaw(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

    QTemporaryDir dir;
};

TEST_F(ProgramFileOnDisk, Latin1FileKeepsEveryByteThroughLoadAndSave) {
    // Every byte from 01 to FF other than CR and LF, each inside a line so that trimming does
    // not touch it, and all of them once more in one long line.
    QByteArray original;
    QByteArray all;
    for (int b = 1; b < 256; ++b) {
        if (b == '\r' || b == '\n')
            continue;
        original += "N" + QByteArray(1, char(b)) + "X\r\n";
        all += char(b);
    }
    original += all + "X\r\n";
    writeRaw(path("all.nc"), original);

    ProgramText text;
    QString error;
    ASSERT_TRUE(ReadProgramFile(path("all.nc"), &text, &error)) << error.toStdString();
    EXPECT_EQ(text.encoding, ProgramEncoding::Latin1);
    ASSERT_EQ(text.lines.size(), 254);
    EXPECT_EQ(text.lines.at(8), QStringLiteral("N\tX")); // tabs stay raw here
    ASSERT_TRUE(WriteProgramFile(path("copy.nc"), text.lines, text.encoding, &error))
        << error.toStdString();
    EXPECT_EQ(readRaw(path("copy.nc")), original);
}

// A file read a block at a time, whatever the block size, gives what the whole file gives: line
// ends, characters and byte-order marks that straddle two blocks included.
TEST_F(ProgramFileOnDisk, ReadInBlocksGivesWhatTheWholeFileGives) {
    const QString file = path("blocks.nc");
    for (const DecodeCase& c : DecodeCases()) {
        writeRaw(file, c.bytes);
        const ProgramText whole = DecodeProgramFile(c.bytes);
        for (const qsizetype block : {1, 2, 3, 4, 5, 7, 4096}) {
            QStringList lines;
            ProgramText info;
            QString problem;
            ASSERT_TRUE(ReadProgramFileLines(
                file, [&lines](QStringView line) { lines.append(line.toString()); }, &info,
                &problem, block))
                << problem.toStdString();
            const std::string where = std::string(c.what) + ", blocks of " + std::to_string(block);
            EXPECT_EQ(lines, whole.lines) << where;
            EXPECT_STREQ(Name(info.encoding), Name(whole.encoding)) << where;
            EXPECT_EQ(info.nulOffset, whole.nulOffset) << where;
            EXPECT_EQ(info.byteCount, c.bytes.size()) << where;
        }
    }
}

TEST_F(ProgramFileOnDisk, LoadingIntoTheMemoryExpandsTabsAndAFailureKeepsWhatItHeld) {
    ProgramMemory memory;
    memory.setLines({"kept"});
    QString problem;
    EXPECT_FALSE(memory.loadLines([&](const auto& addLine) {
        return ReadProgramFileLines(path("missing.nc"), addLine, nullptr, &problem);
    }));
    EXPECT_EQ(memory.lines(), QStringList{"kept"});
    EXPECT_FALSE(problem.isEmpty());

    writeRaw(path("tabs.nc"), "G01\tX1\r\nM30\r\n");
    EXPECT_TRUE(memory.loadLines([&](const auto& addLine) {
        return ReadProgramFileLines(path("tabs.nc"), addLine, nullptr, &problem);
    }));
    EXPECT_EQ(memory.lines(), (QStringList{"G01    X1", "M30"}));
}

TEST_F(ProgramFileOnDisk, MarkedFilesRoundTrip) {
    const QStringList lines{"%", QString("O1 (") + QChar(0x00E9) + QChar(0x4E2D) + ")", "", "M30"};
    for (ProgramEncoding encoding :
         {ProgramEncoding::Utf8, ProgramEncoding::Utf16LE, ProgramEncoding::Utf16BE}) {
        ASSERT_TRUE(WriteProgramFile(path("m.nc"), lines, encoding, nullptr));
        ProgramText text;
        ASSERT_TRUE(ReadProgramFile(path("m.nc"), &text, nullptr));
        EXPECT_EQ(text.lines, lines) << Name(encoding);
        EXPECT_STREQ(Name(text.encoding), Name(encoding));
    }
}

TEST_F(ProgramFileOnDisk, UnreadableFileGivesTheReason) {
    ProgramText text;
    text.lines = QStringList{"kept"};
    QString error;
    EXPECT_FALSE(ReadProgramFile(path("missing.nc"), &text, &error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_FALSE(ReadProgramFile(dir.path(), &text, &error)); // a folder
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(text.lines, QStringList{"kept"});
}

TEST_F(ProgramFileOnDisk, FailedSaveKeepsTheOldFile) {
    const QByteArray old = "%\r\nO0001\r\nM30\r\n%\r\n";
    writeRaw(path("prog.nc"), old);
    const QStringList bigger(200, QStringLiteral("G01 X100.000 Y200.000"));
    QString error;
    bool written = true;
    {
        // Root ignores permission bits, but not a file size limit: the write stops half way.
        FileSizeLimit limit(256);
        written = WriteProgramFile(path("prog.nc"), bigger, ProgramEncoding::Latin1, &error);
    }
    EXPECT_FALSE(written);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readRaw(path("prog.nc")), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"prog.nc"}));

    // A folder that cannot exist: its parent is a regular file.
    error.clear();
    EXPECT_FALSE(
        WriteProgramFile(path("prog.nc") + "/x.nc", bigger, ProgramEncoding::Latin1, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readRaw(path("prog.nc")), old);
}

// The file's bytes the long way: the whole text, trimmed lines joined with CR LF, converted in
// one go, against which the saver's piecewise conversion is checked.
QByteArray WholeFileBytes(const QStringList& lines, ProgramEncoding encoding) {
    QString text;
    for (const QString& line : lines)
        text += TrimProgramLine(line) + QStringLiteral("\r\n");
    switch (encoding) {
    case ProgramEncoding::Latin1:
        return text.toLatin1();
    case ProgramEncoding::Utf8:
        return "\xEF\xBB\xBF" + text.toUtf8();
    case ProgramEncoding::Utf16LE:
    case ProgramEncoding::Utf16BE: {
        const bool big = encoding == ProgramEncoding::Utf16BE;
        QByteArray bytes = big ? "\xFE\xFF" : "\xFF\xFE";
        for (QChar c : text) {
            const char high = char(c.unicode() >> 8);
            const char low = char(c.unicode() & 0xFF);
            bytes.append(big ? high : low).append(big ? low : high);
        }
        return bytes;
    }
    }
    return {};
}

TEST_F(ProgramFileOnDisk, StreamedSaveWritesTheSameBytesAsTheWholeFile) {
    // Many short lines (the buffer fills many times), lines longer than the buffer, and a
    // surrogate pair at every place where a long line could be cut into pieces.
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");
    QStringList lines;
    for (int i = 0; i < 20000; ++i)
        lines.append(QStringLiteral("N%1 G01 X%2 Y-3.5 \t").arg(i * 10).arg(i));
    lines.append(QString(8191, QLatin1Char('a')) + clef + QStringLiteral("b  "));
    lines.append(QString(200000, QChar(0xE9)) + clef.repeated(40000));
    for (int shift = 0; shift < 4; ++shift)
        lines.append(QString(8190 + shift, QLatin1Char('c')) + clef.repeated(3));
    lines.append(QString(QChar(0x4E2D)) + QStringLiteral("\x01\x1F "));
    lines.append(QString());
    ProgramMemory memory;
    memory.setLines(lines);
    for (ProgramEncoding encoding : {ProgramEncoding::Latin1, ProgramEncoding::Utf8,
                                     ProgramEncoding::Utf16LE, ProgramEncoding::Utf16BE}) {
        QString error;
        ASSERT_TRUE(WriteProgramFile(path("big.nc"), memory, encoding, &error))
            << error.toStdString();
        const QByteArray expected = WholeFileBytes(memory.lines(), encoding);
        EXPECT_TRUE(readRaw(path("big.nc")) == expected) << Name(encoding);
        EXPECT_TRUE(EncodeProgramFile(memory.lines(), encoding) == expected) << Name(encoding);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"big.nc"}));
}

TEST_F(ProgramFileOnDisk, SaveThatRunsOutOfMemoryFailsAndKeepsTheOldFile) {
    const QByteArray old = "%\r\nO0001\r\nM30\r\n%\r\n";
    writeRaw(path("prog.nc"), old);
    // The line source runs out of memory when much of the file has been written already.
    const int failingLine = 50000;
    const auto lineAt = [](int i) {
        if (i == failingLine)
            throw std::bad_alloc();
        return QStringLiteral("N%1 G01 X100.000 Y200.000").arg(i);
    };
    QString error;
    EXPECT_FALSE(WriteProgramFile(path("prog.nc"), 100000, lineAt, ProgramEncoding::Utf8, &error));
    EXPECT_EQ(error, QStringLiteral("Cannot allocate memory"));
    EXPECT_EQ(readRaw(path("prog.nc")), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"prog.nc"}));
}

} // namespace
