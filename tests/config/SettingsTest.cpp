#include "config/Settings.h"

#include "support/FileSizeLimit.h"
#include "text/IniFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

class SettingsTest : public ::testing::Test {
protected:
    QString path() const { return SettingsFilePath(dir.path() + '/'); }

    void writeFile(const QByteArray& bytes) const {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray fileBytes() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A panel set by the operator: every list with an entry, every box but DTR ticked.
    static ControlSettings panel() {
        ControlSettings s;
        s.baudRate = 115200;
        s.handshake = Handshake::CtsRts;
        s.dataBits = 8;
        s.parity = Parity::None;
        s.stopBits = 1;
        s.endCharacter = EndCharacter::Etx;
        s.formatType = 1;
        s.ctsAlways = true;
        s.dtrAlways = false;
        s.secondPercent = true;
        s.checkLines = true;
        s.overrunLimit = 25;
        s.punchIgnoresHost = true;
        s.emulateLineRate = true;
        return s;
    }

    QTemporaryDir dir;
};

struct LoadCase {
    const char* name;
    std::optional<QByteArray> file; // nothing: no file
    std::function<void(StoredSettings&)> change;
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

const LoadCase kLoadCases[] = {
    {"NoFile", std::nullopt, [](StoredSettings&) {}},
    {"LowerCaseKey", "[Kavro]\nbaudrate=9600\n",
     [](StoredSettings& s) { s.control.baudRate = 9600; }},
    {"ValuesMatchWithoutRegardToCase", "[kavro]\nHandshake=cts/rts\nParity=odd\nEndChar=#3\n",
     [](StoredSettings& s) {
         s.control.handshake = Handshake::CtsRts;
         s.control.parity = Parity::Odd;
         s.control.endCharacter = EndCharacter::Etx;
     }},
    {"EmptyValueSelectsNothing", "[Kavro]\nBaudRate=\nHandshake=\n",
     [](StoredSettings& s) {
         s.control.baudRate = std::nullopt;
         s.control.handshake = Handshake::Unset;
     }},
    {"UnlistedValueSelectsNothing", "[Kavro]\nDataBits=6\nBaudRate=57600\n",
     [](StoredSettings& s) {
         s.control.dataBits = std::nullopt;
         s.control.baudRate = std::nullopt;
     }},
    {"FormatTypeMinusOne", "[Kavro]\nFormatType=-1\n",
     [](StoredSettings& s) { s.control.formatType = -1; }},
    {"FormatTypeBeyondTheListIsKept", "[Kavro]\nFormatType=7\n",
     [](StoredSettings& s) { s.control.formatType = 7; }},
    {"FormatTypeNoNumber", "[Kavro]\nFormatType=EIA\n", [](StoredSettings&) {}},
    {"CheckLinesStoredTicked", "[Kavro]\nCheckLines=1\nCTSAlways=1\nDTRAlways=1\n",
     [](StoredSettings& s) {
         s.control.ctsAlways = true;
         s.control.dtrAlways = true;
     }},
    {"SecondPercentSeven", "[Kavro]\nSecondPercent=7\n",
     [](StoredSettings& s) { s.control.secondPercent = true; }},
    {"SecondPercentYes", "[Kavro]\nSecondPercent=yes\n", [](StoredSettings&) {}},
    {"OverrunLimitAndPunchIgnoringTheHost", "[Kavro]\nOverrunLimit=0\nPunchIgnoresHost=1\n",
     [](StoredSettings& s) {
         s.control.overrunLimit = 0;
         s.control.punchIgnoresHost = true;
     }},
    {"EmulateLineRate", "[Kavro]\nemulatelinerate=1\n",
     [](StoredSettings& s) { s.control.emulateLineRate = true; }},
    {"EmulateLineRateOff", "[Kavro]\nEmulateLineRate=0\n", [](StoredSettings&) {}},
    {"OverrunLimitNoNumberOrNegative", "[Kavro]\nOverrunLimit=ten\n", [](StoredSettings&) {}},
    {"OverrunLimitNegativeGivesTheDefault", "[Kavro]\nOverrunLimit=-3\n", [](StoredSettings&) {}},
    {"OverrunLimitAtItsTop", "[Kavro]\nOverrunLimit=1000000\n",
     [](StoredSettings& s) { s.control.overrunLimit = 1000000; }},
    {"OverrunLimitBeyondItsTop", "[Kavro]\nOverrunLimit=1000001\n", [](StoredSettings&) {}},
    {"CommPortEntry", "[Kavro]\nCommPort=33= ( /dev/ttyUSB3 Old )\nFormatType=1\n",
     [](StoredSettings& s) {
         s.commPort = "33= ( /dev/ttyUSB3 Old )";
         s.control.formatType = 1;
     }},
    {"MaxProgramMB", "[Kavro]\nMaxProgramMB=5\n",
     [](StoredSettings& s) { s.control.maxProgramBytes = 5 * ControlSettings::kMegabyte; }},
    {"MaxProgramMBNotPositive", "[Kavro]\nMaxProgramMB=0\n", [](StoredSettings&) {}},
    {"MaxProgramMBBeyondInt", "[Kavro]\nMaxProgramMB=99999999999999\n", [](StoredSettings&) {}},
    {"MaxProgramMBAtItsTop", "[Kavro]\nMaxProgramMB=1048576\n",
     [](StoredSettings& s) { s.control.maxProgramBytes = 1048576 * ControlSettings::kMegabyte; }},
    {"RepeatedKeyFirstLineCounts", "[Kavro]\nBaudRate=9600\nbaudrate=4800\n",
     [](StoredSettings& s) { s.control.baudRate = 9600; }},
    {"OtherSectionIgnored", "[Ports]\nBaudRate=9600\nCOM7=/tmp/ttyV0\n[Kavro]\n",
     [](StoredSettings&) {}},
    {"Garbage", QByteArray(1, '\0') + "\xff\xfe[Kav\nro]=\n\n==\r\r\x01[Kavro\nBaudRate",
     [](StoredSettings&) {}},
};

class SettingsLoadTest : public SettingsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoadTest, GivesTheStoredSettingsOrTheirDefaults) {
    const LoadCase& c = GetParam();
    if (c.file)
        writeFile(*c.file);
    StoredSettings expected;
    c.change(expected);
    const StoredSettings loaded = LoadSettings(IniFile(path()));
    EXPECT_EQ(loaded.control, expected.control);
    EXPECT_EQ(loaded.commPort, expected.commPort);
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsLoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ProblemCase {
    const char* name;
    QByteArray file;
    QStringList problems; // "Key: message"
};

void PrintTo(const ProblemCase& c, std::ostream* out) {
    *out << c.name;
}

// kavro.ini refuses nothing (it goes on working as it did), but every value it cannot take as
// written is told, with what was taken instead. What POWER OFF writes is no problem.
const ProblemCase kProblemCases[] = {
    {"NoneInAFileAsPowerOffWritesIt",
     "[Kavro]\nBaudRate=\nHandshake=CTS/RTS\nDatabits=8\nParity=None\nstopbits=1\nendchar=#3\n"
     "CommPort=7= ( /tmp/ttyV0 )\nFormatType=-1\nCTSAlways=0\nDTRAlways=1\nSecondPercent=0\n"
     "CheckLines=1\nOverrunLimit=10\nPunchIgnoresHost=0\nMaxProgramMB=5\n",
     {}},
    {"OutOfRangeNumbersGiveTheDefault",
     "[Kavro]\nMaxProgramMB=-5\nOverrunLimit=abc\n",
     {"MaxProgramMB: '-5' is not allowed; allowed: a whole number from 1 to 1048576; 1024 is used",
      "OverrunLimit: 'abc' is not allowed; allowed: a whole number from 0 to 1000000; 10 is used"}},
    {"NoNumberGivesZero",
     "[Kavro]\nFormatType=EIA\nSecondPercent=yes\n",
     {"FormatType: 'EIA' is not allowed; allowed: 0 (ASCII), 1 (ISO), 2 (EIA); 0 is used",
      "SecondPercent: 'yes' is not allowed; allowed: 0 (off), 1 (on); 0 is used"}},
    {"UnlistedTextSelectsNone",
     "[Kavro]\nBaudRate=57600\n",
     {"BaudRate: '57600' is not allowed; allowed: 1200, 2400, 4800, 9600, 14400, 19200, 38400, "
      "115200; no entry is selected"}},
    {"RepeatedKey",
     "[Kavro]\nBaudRate=9600\nbaudrate=4800\nUnknown=1\nunknown=2\n",
     {"BaudRate: comes twice in the section; the first line is used"}},
    {"NumbersKavroHasAlwaysTaken", "[Kavro]\nFormatType=7\nSecondPercent=7\n", {}},
};

class SettingsProblemTest : public SettingsTest,
                            public ::testing::WithParamInterface<ProblemCase> {};

TEST_P(SettingsProblemTest, EveryValueNotTakenAsWrittenIsTold) {
    writeFile(GetParam().file);
    QStringList problems;
    for (const SettingsProblem& p : LoadSettings(IniFile(path())).problems)
        problems.append(p.key + QStringLiteral(": ") + p.message);
    EXPECT_EQ(problems, GetParam().problems);
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsProblemTest, ::testing::ValuesIn(kProblemCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StoredPortNumber, EntryOrNumberOrNothing) {
    EXPECT_EQ(StoredPortNumber("33= ( /dev/ttyUSB0 FT232R USB UART )"), 33);
    EXPECT_EQ(StoredPortNumber("3"), 3);
    EXPECT_EQ(StoredPortNumber(" 12= "), 12);
    EXPECT_EQ(StoredPortNumber("COM3"), std::nullopt);
    EXPECT_EQ(StoredPortNumber("=3"), std::nullopt);
}

TEST_F(SettingsTest, SaveWritesEveryKeyInOrderWithItsLetterCase) {
    IniFile file(path());
    EXPECT_EQ(SaveSettings(panel(), QStringLiteral("33= ( /dev/ttyUSB0 FT232R USB UART )"), file),
              "");
    EXPECT_EQ(fileBytes().toStdString(), "[Kavro]\n"
                                         "BaudRate=115200\n"
                                         "Handshake=CTS/RTS\n"
                                         "Databits=8\n"
                                         "Parity=None\n"
                                         "stopbits=1\n"
                                         "endchar=#3\n"
                                         "CommPort=33= ( /dev/ttyUSB0 FT232R USB UART )\n"
                                         "FormatType=1\n"
                                         "CTSAlways=1\n"
                                         "DTRAlways=0\n"
                                         "SecondPercent=1\n"
                                         "CheckLines=1\n"
                                         "OverrunLimit=25\n"
                                         "PunchIgnoresHost=1\n"
                                         "EmulateLineRate=1\n");
}

TEST_F(SettingsTest, SavedSettingsComeBackButForCheckLines) {
    IniFile file(path());
    ASSERT_EQ(SaveSettings(panel(), QStringLiteral("3= ( /dev/ttyS2 )"), file), "");
    const StoredSettings loaded = LoadSettings(IniFile(path()));
    ControlSettings expected = panel();
    expected.checkLines = false;
    EXPECT_EQ(loaded.control, expected);
    EXPECT_EQ(loaded.commPort, "3= ( /dev/ttyS2 )");
}

TEST_F(SettingsTest, SaveWithoutSelectionsKeepsStoredPortAndOtherKeys) {
    writeFile("; kept\n[Ports]\nCOM7=/tmp/ttyV0\n[KAVRO]\ncommport=3= ( old )\nMyKey=x\n");
    ControlSettings none;
    none.baudRate = none.dataBits = none.stopBits = std::nullopt;
    none.handshake = Handshake::Unset;
    none.parity = Parity::Unset;
    none.endCharacter = EndCharacter::Unset;
    none.formatType = -1;
    IniFile file(path());
    ASSERT_EQ(SaveSettings(none, std::nullopt, file), "");

    EXPECT_EQ(file.ReadString("Kavro", "CommPort", "?"), "3= ( old )");
    EXPECT_EQ(file.ReadString("Kavro", "BaudRate", "?"), "");
    EXPECT_EQ(file.ReadString("Kavro", "Handshake", "?"), "");
    EXPECT_EQ(file.ReadInteger("Kavro", "FormatType", 0), -1);
    EXPECT_EQ(file.ReadString("Kavro", "MyKey", "?"), "x");
    EXPECT_EQ(file.ReadString("Ports", "COM7", "?"), "/tmp/ttyV0");
    EXPECT_TRUE(fileBytes().startsWith("; kept\n[Ports]\nCOM7=/tmp/ttyV0\n[KAVRO]\n"));
}

TEST_F(SettingsTest, UnwritableFolderReportsTheFullFileName) {
    writeFile("not a folder");
    IniFile file(path() + "/kavro.ini");
    EXPECT_EQ(SaveSettings(panel(), std::nullopt, file),
              "Unable to write to " + path() + "/kavro.ini");
}

TEST_F(SettingsTest, SaveStopsAtTheFirstFailingWrite) {
    const QByteArray afterThreeKeys = "[Kavro]\nBaudRate=115200\nHandshake=CTS/RTS\nDatabits=8\n";
    IniFile file(path());
    QString error;
    {
        FileSizeLimit limit(afterThreeKeys.size());
        error = SaveSettings(panel(), std::nullopt, file);
    }
    EXPECT_EQ(error, "Unable to write to " + path());
    EXPECT_EQ(fileBytes().toStdString(), afterThreeKeys.toStdString());
}

} // namespace
