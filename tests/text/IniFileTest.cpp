#include "text/IniFile.h"

#include "support/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
