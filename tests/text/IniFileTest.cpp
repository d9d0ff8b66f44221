#include "text/IniFile.h"

#include "support/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

class IniFileTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("kavro.ini")); }

    void writeFile(const QByteArray& bytes) const {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray fileBytes() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // For comparisons that print readable differences.
    std::string fileText() const { return fileBytes().toStdString(); }

    QTemporaryDir dir;
};

TEST_F(IniFileTest, MissingFileGivesDefaults) {
    IniFile ini(path());
    EXPECT_EQ(ini.ReadString("Kavro", "BaudRate", "1200"), "1200");
    EXPECT_EQ(ini.ReadInteger("Kavro", "FormatType", 3), 3);
    EXPECT_TRUE(ini.ReadBool("Kavro", "CTSAlways", true));
    EXPECT_FALSE(ini.KeyExists("Kavro", "BaudRate"));
    EXPECT_TRUE(ini.ReadSectionKeys("Kavro").isEmpty());
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(IniFileTest, NamesMatchWithoutRegardToCase) {
    writeFile("[other]\nbaudrate=300\n[KAVRO]\nbaudrate=9600\r\n  StopBits = 1 \n");
    IniFile ini(path());
    EXPECT_EQ(ini.ReadString("Kavro", "BaudRate", "1200"), "9600");
    EXPECT_EQ(ini.ReadString("kavro", "STOPBITS", "2"), "1");
    EXPECT_EQ(ini.ReadString("Other", "BaudRate", ""), "300");
    EXPECT_EQ(ini.ReadSectionKeys("Kavro"), QStringList({"baudrate", "StopBits"}));
}

TEST_F(IniFileTest, EmptyValueIsNotTheDefault) {
    writeFile("[Kavro]\nBaudRate=\nParity=Even\n");
    IniFile ini(path());
    EXPECT_TRUE(ini.KeyExists("Kavro", "BaudRate"));
    EXPECT_EQ(ini.ReadString("Kavro", "BaudRate", "1200"), "");
    EXPECT_EQ(ini.ReadString("Kavro", "Missing", "x"), "x");
    EXPECT_EQ(ini.ReadString("Nowhere", "Parity", "x"), "x");
}

TEST_F(IniFileTest, IntegersAndBooleans) {
    struct Case {
        const char* text;
        int asInteger; // read with default 42
        int asBoolean; // 0, 1, or -1 for "the default"
    };
    const Case cases[] = {
        {"0", 0, 0},
        {"1", 1, 1},
        {"7", 7, 1},
        {"-1", -1, 1},
        {"+5", 5, 1},
        {" 12 ", 12, 1},
        {"", 42, -1},
        {"yes", 42, -1},
        {"12abc", 42, -1},
        {"1.5", 42, -1},
        {"0x10", 42, -1},
        {"99999999999", 42, -1},
        {"2147483647", 2147483647, 1},
        {"-2147483648", -2147483647 - 1, 1},
    };
    for (const Case& c : cases) {
        writeFile(QByteArray("[Kavro]\nValue=") + c.text + "\n");
        IniFile ini(path());
        EXPECT_EQ(ini.ReadInteger("Kavro", "Value", 42), c.asInteger) << c.text;
        const bool expectFalseDefault = c.asBoolean < 0 ? false : c.asBoolean == 1;
        const bool expectTrueDefault = c.asBoolean < 0 ? true : c.asBoolean == 1;
        EXPECT_EQ(ini.ReadBool("Kavro", "Value", false), expectFalseDefault) << c.text;
        EXPECT_EQ(ini.ReadBool("Kavro", "Value", true), expectTrueDefault) << c.text;
    }
}

TEST_F(IniFileTest, FirstWriteCreatesTheFile) {
    IniFile ini(path());
    ASSERT_TRUE(ini.WriteString("Kavro", "BaudRate", "9600"));
    ASSERT_TRUE(ini.WriteInteger("Kavro", "FormatType", -1));
    ASSERT_TRUE(ini.WriteBool("Kavro", "CTSAlways", true));
    ASSERT_TRUE(ini.WriteBool("Kavro", "DTRAlways", false));
    EXPECT_EQ(fileText(), "[Kavro]\nBaudRate=9600\nFormatType=-1\nCTSAlways=1\nDTRAlways=0\n");
    EXPECT_EQ(ini.ReadInteger("Kavro", "FormatType", 0), -1);
    EXPECT_TRUE(ini.ReadBool("Kavro", "CTSAlways", false));
    EXPECT_FALSE(ini.ReadBool("Kavro", "DTRAlways", true));
}

TEST_F(IniFileTest, WriteChangesOnlyItsKeyAndKeepsEverythingElse) {
    writeFile("; made by hand\r\n"
              "[Ports]\r\n"
              "COM7=/tmp/ttyV0\r\n"
              "\r\n"
              "[kavro]\r\n"
              "DataBits = 8\r\n"
              "Unknown=keep me\r\n"
              "\r\n"
              "[Later]\r\n"
              "x=1");
    IniFile ini(path());
    ASSERT_TRUE(ini.WriteString("Kavro", "Databits", "7"));
    ASSERT_TRUE(ini.WriteString("KAVRO", "stopbits", "2"));
    ASSERT_TRUE(ini.WriteString("Later", "y", "2"));
    EXPECT_EQ(fileText(), "; made by hand\r\n"
                          "[Ports]\r\n"
                          "COM7=/tmp/ttyV0\r\n"
                          "\r\n"
                          "[kavro]\r\n"
                          "DataBits = 7\r\n"
                          "Unknown=keep me\r\n"
                          "stopbits=2\r\n"
                          "\r\n"
                          "[Later]\r\n"
                          "x=1\r\n"
                          "y=2\r\n");
    EXPECT_EQ(ini.ReadString("kavro", "DATABITS", ""), "7");
}

TEST_F(IniFileTest, MissingSectionIsAddedAtTheEnd) {
    writeFile("[Ports]\nCOM7=/tmp/ttyV0");
    IniFile ini(path());
    ASSERT_TRUE(ini.WriteString("Kavro", "EndChar", "#20"));
    EXPECT_EQ(fileText(), "[Ports]\nCOM7=/tmp/ttyV0\n[Kavro]\nEndChar=#20\n");
}

TEST_F(IniFileTest, EveryWriteRereadsTheFile) {
    IniFile ini(path());
    ASSERT_TRUE(ini.WriteString("Kavro", "A", "1"));
    writeFile(fileBytes() + "Other=by someone else\n");
    ASSERT_TRUE(ini.WriteString("Kavro", "B", "2"));
    EXPECT_EQ(fileText(), "[Kavro]\nA=1\nOther=by someone else\nB=2\n");
}

TEST_F(IniFileTest, LineBreaksInAValueAreWrittenAsBlanks) {
    IniFile ini(path());
    ASSERT_TRUE(ini.WriteString("Kavro", "CommPort", "3=\r\n(x)\ny"));
    EXPECT_EQ(fileText(), "[Kavro]\nCommPort=3=  (x) y\n");
    EXPECT_EQ(ini.ReadString("Kavro", "CommPort", ""), "3=  (x) y");
}

TEST_F(IniFileTest, GarbageIsReadWithoutHarmAndKeptOnWrite) {
    QByteArray junk;
    for (int i = 0; i < 256; ++i)
        junk.append(static_cast<char>(i));
    const QByteArray garbage = "BaudRate=300\n" // a key before any section
                               "no equals sign here\n"
                               "=no key\n" +
                               junk + "\n[Kavro\n[]\n\xFF\xFE[Kavro]\n";
    writeFile(garbage);
    IniFile ini(path());
    EXPECT_EQ(ini.ReadString("Kavro", "BaudRate", "1200"), "1200");
    EXPECT_TRUE(ini.ReadSectionKeys("Kavro").isEmpty());
    ASSERT_TRUE(ini.WriteString("Kavro", "BaudRate", "9600"));
    const QByteArray after = fileBytes();
    EXPECT_TRUE(after.startsWith(garbage)) << after.toHex().constData();
    EXPECT_EQ(after.mid(garbage.size()), "[Kavro]\nBaudRate=9600\n");
    EXPECT_EQ(ini.ReadString("Kavro", "BaudRate", "1200"), "9600");
}

TEST_F(IniFileTest, Utf8ValuesAndByteOrderMark) {
    writeFile("\xEF\xBB\xBF[Kavro]\nName=K\xC3\xA4se\n");
    IniFile ini(path());
    EXPECT_EQ(ini.ReadString("Kavro", "Name", ""), QString::fromUtf8("K\xC3\xA4se"));
    ASSERT_TRUE(ini.WriteString("Kavro", "Parity", "Odd"));
    EXPECT_EQ(fileText(), "\xEF\xBB\xBF[Kavro]\nName=K\xC3\xA4se\nParity=Odd\n");
}

TEST_F(IniFileTest, WriteIntoAMissingFolderFails) {
    // The parent "folder" is a regular file: no user, root included, can create a file in it.
    writeFile("[Kavro]\n");
    IniFile ini(path() + QStringLiteral("/kavro.ini"));
    EXPECT_FALSE(ini.WriteString("Kavro", "BaudRate", "9600"));
    EXPECT_EQ(fileText(), "[Kavro]\n");
}

TEST_F(IniFileTest, FailedWriteKeepsTheOldFile) {
    const QByteArray old = "[Kavro]\nBaudRate=1200\n";
    writeFile(old);
    IniFile ini(path());
    bool written = true;
    {
        FileSizeLimit limit(64); // stops the write half way, whoever runs the test
        written = ini.WriteString("Kavro", "Big", QString(200, QLatin1Char('x')));
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(fileBytes(), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"kavro.ini"}));
}

} // namespace

namespace {

TEST_F(IniFileTest, EveryValueReadsBackAsWrittenAndRewritingChangesNothing) {
    // Blanks at either end and enclosing quotes would be lost to the trimming reader: such values
    // are stored in quotes. Each is written three times over an existing line with blanks around
    // its "=", which must neither gain blanks nor change after the first write.
    const char* const values[] = {"plain",         " leading",  "trailing ", "  both  ",
                                  " ",             "\t",        "",          "\"quoted\"",
                                  "\"",            "\"\"",      "\"open",    "close\"",
                                  "in \"mid\" dle", "a=b ; c",  " \" ",      "K\xC3\xA4se ",
                                  "\xEF\xBB\xBF" "after a byte-order mark"};
    for (const char* raw : values) {
        const QString value = QString::fromUtf8(raw);
        writeFile("[Kavro]\nName =   old value  \nNext=1\n");
        IniFile ini(path());
        QByteArray afterFirst;
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(ini.WriteString("Kavro", "name", value)) << raw;
            if (round == 0)
                afterFirst = fileBytes();
            EXPECT_EQ(fileText(), afterFirst.toStdString()) << raw << ", write " << round + 1;
            EXPECT_EQ(IniFile(path()).ReadString("Kavro", "Name", "?"), value) << raw;
            EXPECT_EQ(ini.ReadString("Kavro", "Name", "?"), value) << raw;
        }
        EXPECT_TRUE(afterFirst.startsWith("[Kavro]\nName =   ")) << raw;
        EXPECT_TRUE(afterFirst.endsWith("\nNext=1\n")) << raw;
    }
}

TEST_F(IniFileTest, ValuesInExistingFilesReadTrimmedAndUnquoted) {
    writeFile("[Kavro]\n"
              "A =  spaced out  \n"
              "B=\" kept \"\n"
              "C=  \"x\"  \n"
              "D=\"\n"
              "E=\"a\" \"b\"\n"
              "F=\"half\n");
    IniFile ini(path());
    EXPECT_EQ(ini.ReadString("Kavro", "A", "?"), "spaced out");
    EXPECT_EQ(ini.ReadString("Kavro", "B", "?"), " kept ");
    EXPECT_EQ(ini.ReadString("Kavro", "C", "?"), "x");
    EXPECT_EQ(ini.ReadString("Kavro", "D", "?"), "\"");
    EXPECT_EQ(ini.ReadString("Kavro", "E", "?"), "a\" \"b");
    EXPECT_EQ(ini.ReadString("Kavro", "F", "?"), "\"half");
}

TEST_F(IniFileTest, WriteStringsLeavesTheFileAsOneWriteAfterAnother) {
    using Keys = QList<std::pair<QString, QString>>;
    struct Case {
        const char* what;
        QByteArray before;
        Keys keys;
    };
    const Keys programKeys{{"BaudRate", "9600"},  {"Handshake", "Xon/Xoff"}, {"Databits", "7"},
                           {"Parity", "Even"},     {"stopbits", "2"},         {"endchar", "#20"},
                           {"CommPort", "3="},     {"FormatType", "0"},       {"CTSAlways", "1"}};
    const Case cases[] = {
        {"no file", "", programKeys},
        {"byte-order mark only", "\xEF\xBB\xBF", programKeys},
        {"other sections, no ending", "; hand\r\n[Ports]\r\nCOM7=/tmp/a", programKeys},
        {"some keys there",
         "[Ports]\nCOM1=/dev/x\n[kavro]\nparity = Odd\n\nMine=1\n\n\n[Later]\nbaudrate=1\n",
         programKeys},
        {"section without ending", "[Kavro]", programKeys},
        {"one line ending in CR", "x=1\r", programKeys},
        {"last line a key ending in CR", "[A]\n[Kavro]\nParity=Odd\r", programKeys},
        {"last line ending in CR written first",
         "[A]\n[Kavro]\nParity=Odd\r",
         {{"Parity", "Even"}, {"New", "1"}}},
        {"blank section", "[Kavro]\n\n\n[Next]\nx=1\n", programKeys},
        {"a key twice in the list",
         "[Kavro]\nA=0\n",
         {{"B", "1"}, {"A", "2"}, {"b", "3"}, {"a", " 4"}, {"C", "\r\n"}}},
        {"second section of the name untouched",
         "[Kavro]\nA=1\n[Other]\n[KAVRO]\nA=9\nB=9\n",
         {{"A", "2"}, {"B", "2"}}},
        {"key lines and look-alikes",
         "[Kavro]\n;A=comment\n[A=no\n A = 1 \nA=second\n=x\nB\n",
         {{"a", "2"}, {"B", "3"}}},
    };
    for (const Case& c : cases) {
        writeFile(c.before);
        IniFile oneByOne(path());
        for (const auto& [key, value] : c.keys)
            ASSERT_TRUE(oneByOne.WriteString("Kavro", key, value)) << c.what;
        const std::string expected = fileText();

        writeFile(c.before);
        IniFile together(path());
        int failedIndex = 7;
        ASSERT_TRUE(together.WriteStrings("Kavro", c.keys, &failedIndex)) << c.what;
        EXPECT_EQ(failedIndex, -1) << c.what;
        EXPECT_EQ(fileText(), expected) << c.what;
        for (const auto& [key, value] : c.keys)
            EXPECT_EQ(together.KeyExists("Kavro", key), true) << c.what;
    }
}

TEST_F(IniFileTest, WriteStringsThatFailsWritesExactlyTheKeysBeforeTheFailingOne) {
    const QList<std::pair<QString, QString>> keys{
        {"BaudRate", "115200"}, {"Handshake", "CTS/RTS"}, {"Databits", "8"}, {"Parity", "None"}};
    const QByteArray old = "[Kavro]\nParity=Odd\n";
    const QByteArray afterTwoKeys = "[Kavro]\nParity=Odd\nBaudRate=115200\nHandshake=CTS/RTS\n";
    writeFile(old);
    IniFile ini(path());
    bool written = true;
    int failedIndex = -1;
    {
        // The whole replacement is larger than the limit; so is each file after the second key.
        FileSizeLimit limit(afterTwoKeys.size());
        written = ini.WriteStrings("Kavro", keys, &failedIndex);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(failedIndex, 2);
    EXPECT_EQ(fileText(), afterTwoKeys.toStdString());
    EXPECT_EQ(ini.ReadString("Kavro", "Handshake", "?"), "CTS/RTS");
    EXPECT_EQ(ini.ReadString("Kavro", "Parity", "?"), "Odd");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"kavro.ini"}));
}

TEST_F(IniFileTest, ReadsComeFromOneReadingUntilReload) {
    writeFile("[Kavro]\nBaudRate=300\n");
    IniFile ini(path());
    EXPECT_EQ(ini.ReadString("Kavro", "BaudRate", "?"), "300");
    writeFile("[Kavro]\nBaudRate=600\n");
    EXPECT_EQ(ini.ReadString("Kavro", "BaudRate", "?"), "300") << "read once";
    ini.reload();
    EXPECT_EQ(ini.ReadString("Kavro", "BaudRate", "?"), "600");
    // A write re-reads the file, keeps what others wrote, and the reads see the result.
    writeFile("[Kavro]\nBaudRate=1200\n");
    ASSERT_TRUE(ini.WriteString("Kavro", "Parity", "Even"));
    EXPECT_EQ(ini.ReadString("Kavro", "BaudRate", "?"), "1200");
    EXPECT_EQ(ini.ReadString("Kavro", "Parity", "?"), "Even");
}

TEST_F(IniFileTest, ReadSectionGivesEachWantedKeyOnceInFileOrder) {
    writeFile("[Ports]\nCOM2=/b\n; COM9=/x\nother=1\ncom2=/second\nCOM1 = /a \nCOM3=\n"
              "[Kavro]\nCOM4=/wrong\n");
    const IniFile ini(path());
    using Entries = QList<std::pair<QString, QString>>;
    EXPECT_EQ(ini.ReadSection("ports"),
              (Entries{{"COM2", "/b"}, {"other", "1"}, {"COM1", "/a"}, {"COM3", ""}}));
    EXPECT_EQ(ini.ReadSection("Ports", [](const QString& key) { return key.startsWith("COM"); }),
              (Entries{{"COM2", "/b"}, {"COM1", "/a"}, {"COM3", ""}}));
    EXPECT_EQ(ini.ReadSectionKeys("Ports"), QStringList({"COM2", "other", "COM1", "COM3"}));
    EXPECT_TRUE(ini.ReadSection("Missing").isEmpty());
}

// What a file may hold that no read ever sees: keys before the first header, and a key's later
// lines in its section (the first line counts).
TEST_F(IniFileTest, RepeatedAndLeadingKeysAreTold) {
    writeFile("Port=/dev/x\n; Port=comment\nport=/dev/y\n[A]\nKey=1\nkey = 2\nOther=3\nKEY=4\n"
              "Other=5\n[B]\nKey=1\n[a]\nKey=6\n[]\nx=1\n");
    const IniFile ini(path());
    EXPECT_EQ(ini.LeadingKeys(), QStringList({"Port"}));
    EXPECT_EQ(ini.RepeatedKeys("a"), QStringList({"Key", "Other"}));
    EXPECT_EQ(ini.ReadString("A", "key", "-"), "1");
    EXPECT_TRUE(ini.RepeatedKeys("B").isEmpty());
    EXPECT_TRUE(ini.RepeatedKeys("Missing").isEmpty());
    EXPECT_EQ(ini.ReadSections(), QStringList({"A", "B", ""}));
    EXPECT_EQ(ini.RepeatedSections(), QStringList({"a"}));

    writeFile("[A]\nKey=1\n");
    EXPECT_TRUE(IniFile(path()).LeadingKeys().isEmpty());
    writeFile("only=1\nno=2\n");
    EXPECT_EQ(IniFile(path()).LeadingKeys(), QStringList({"only", "no"}));
}

TEST_F(IniFileTest, UnreadableFileTellsWhyAndIsNotReplaced) {
    // Root reads files of any mode, so the unreadable files here are a folder and a symbolic
    // link that points to itself.
    struct Case {
        const char* what;
        std::function<void(const QString&)> make;
        std::optional<QString> reason;
    };
    const Case cases[] = {
        {"readable", [](const QString& p) { QFile f(p); f.open(QIODevice::WriteOnly); }, {}},
        {"missing", [](const QString&) {}, {}},
        {"folder", [](const QString& p) { QDir().mkpath(p); }, QString("Is a directory")},
        {"symbolic link loop", [](const QString& p) { QFile::link(p, p); },
         QString("Too many levels of symbolic links")},
    };
    for (const Case& c : cases) {
        QTemporaryDir folder;
        const QString file = folder.filePath("kavro.ini");
        c.make(file);
        IniFile ini(file);
        EXPECT_EQ(ini.readError(), c.reason) << c.what;
        EXPECT_EQ(ini.ReadString("Kavro", "BaudRate", "1200"), "1200") << c.what;
        if (c.reason) {
            EXPECT_FALSE(ini.WriteString("Kavro", "BaudRate", "9600")) << c.what;
            EXPECT_FALSE(ini.WriteStrings("Kavro", {{"BaudRate", "9600"}})) << c.what;
            EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden |
                                                    QDir::NoDotAndDotDot | QDir::System),
                      QStringList({"kavro.ini"}))
                << c.what;
        }
    }
}

} // namespace
