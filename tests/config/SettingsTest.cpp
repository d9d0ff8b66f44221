#include "config/Settings.h"

#include "text/IniFile.h"
#include "support/FakePanel.h"
#include "support/FileSizeLimit.h"
#include "engine/TransferState.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

const QStringList kPortEntries = {"1=", "3= ( /dev/ttyS2 )",
                                  "33= ( /dev/ttyUSB0 FT232R USB UART )"};

// What the panel shows after loading: the selected text of each list (empty: none), the tape code
// variable and the option boxes.
struct PanelState {
    QMap<PickList, QString> selected = {
        {PickList::Baud, "1200"},   {PickList::Mode, "Xon/Xoff"}, {PickList::DataBits, "7"},
        {PickList::Parity, "Even"}, {PickList::StopBits, "2"},    {PickList::EndChar, "#20"},
        {PickList::CommPort, "1="}, {PickList::Format, "ASCII"},
    };
    int formatType = 0;
    QMap<Option, bool> ticked = {{Option::CtsAlways, false},
                                 {Option::DtrAlways, false},
                                 {Option::SecondPercent, false},
                                 {Option::CheckLines, false}};
};

class SettingsTest : public ::testing::Test {
protected:
    SettingsTest() {
        ResetTransferState();
        panel.lists[PickList::CommPort] = kPortEntries;
    }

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

    static void expectShows(const FakePanel& shown, const PanelState& expected) {
        for (auto it = expected.selected.cbegin(); it != expected.selected.cend(); ++it)
            EXPECT_EQ(shown.selectedItemText(it.key()), it.value()) << int(it.key());
        EXPECT_EQ(Transfer.FormatType, expected.formatType);
        for (auto it = expected.ticked.cbegin(); it != expected.ticked.cend(); ++it)
            EXPECT_EQ(shown.isTicked(it.key()), it.value()) << int(it.key());
    }

    QTemporaryDir dir;
    FakePanel panel;
};

struct LoadCase {
    const char* name;
    std::optional<QByteArray> file; // nothing: no file
    std::function<void(PanelState&)> change;
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

const LoadCase kLoadCases[] = {
    {"NoFile", std::nullopt, [](PanelState&) {}},
    {"LowerCaseKey", "[Kavro]\nbaudrate=9600\n",
     [](PanelState& s) { s.selected[PickList::Baud] = "9600"; }},
    {"ValuesMatchWithoutRegardToCase", "[kavro]\nHandshake=cts/rts\nParity=odd\nEndChar=#3\n",
     [](PanelState& s) {
         s.selected[PickList::Mode] = "CTS/RTS";
         s.selected[PickList::Parity] = "Odd";
         s.selected[PickList::EndChar] = "#3";
     }},
    {"EmptyValueSelectsNothing", "[Kavro]\nBaudRate=\n",
     [](PanelState& s) { s.selected[PickList::Baud] = ""; }},
    {"UnlistedValueSelectsNothing", "[Kavro]\nDataBits=6\n",
     [](PanelState& s) { s.selected[PickList::DataBits] = ""; }},
    {"FormatTypeMinusOne", "[Kavro]\nFormatType=-1\n",
     [](PanelState& s) {
         s.selected[PickList::Format] = "";
         s.formatType = -1;
     }},
    {"FormatTypeBeyondTheList", "[Kavro]\nFormatType=7\n",
     [](PanelState& s) {
         s.selected[PickList::Format] = "";
         s.formatType = 7;
     }},
    {"FormatTypeEia", "[Kavro]\nFormatType=2\n",
     [](PanelState& s) {
         s.selected[PickList::Format] = "EIA";
         s.formatType = 2;
     }},
    {"CheckLinesStoredTicked", "[Kavro]\nCheckLines=1\nCTSAlways=1\nDTRAlways=1\n",
     [](PanelState& s) {
         s.ticked[Option::CtsAlways] = true;
         s.ticked[Option::DtrAlways] = true;
     }},
    {"SecondPercentSeven", "[Kavro]\nSecondPercent=7\n",
     [](PanelState& s) { s.ticked[Option::SecondPercent] = true; }},
    {"SecondPercentYes", "[Kavro]\nSecondPercent=yes\n", [](PanelState&) {}},
    {"CommPortFullEntryWithOldDescription", "[Kavro]\nCommPort=33= ( /dev/ttyUSB3 Old )\n",
     [](PanelState& s) { s.selected[PickList::CommPort] = kPortEntries[2]; }},
    {"CommPortBareNumber", "[Kavro]\nCommPort=3\n",
     [](PanelState& s) { s.selected[PickList::CommPort] = kPortEntries[1]; }},
    {"CommPortNotListed", "[Kavro]\nCommPort=9=\n",
     [](PanelState& s) { s.selected[PickList::CommPort] = ""; }},
    // A number part that is no number selects no port; the keys after it still apply.
    {"CommPortNoNumber", "[Kavro]\nCommPort=COM3\nFormatType=1\nSecondPercent=1\n",
     [](PanelState& s) {
         s.selected[PickList::CommPort] = "";
         s.selected[PickList::Format] = "ISO";
         s.formatType = 1;
         s.ticked[Option::SecondPercent] = true;
     }},
    {"OtherSectionIgnored", "[Ports]\nBaudRate=9600\nCOM7=/tmp/ttyV0\n[Kavro]\n",
     [](PanelState&) {}},
    {"Garbage", QByteArray(1, '\0') + "\xff\xfe[Kav\nro]=\n\n==\r\r\x01[Kavro\nBaudRate",
     [](PanelState&) {}},
};

class SettingsLoadTest : public SettingsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoadTest, PanelShowsTheStoredSettings) {
    const LoadCase& c = GetParam();
    if (c.file)
        writeFile(*c.file);
    // Whatever the panel showed before is replaced, and "Use Check Lines" always ends unticked.
    panel.select(PickList::Baud, "115200");
    panel.setTicked(Option::CheckLines, true);
    panel.setTicked(Option::SecondPercent, true);
    Transfer.FormatType = 2;

    LoadSettings(panel, IniFile(path()));

    PanelState expected;
    c.change(expected);
    expectShows(panel, expected);
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsLoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, NoPortOneListedSelectsNoPort) {
    panel.lists[PickList::CommPort] = {"2=", "10= ( /dev/ttyS9 )"};
    LoadSettings(panel, IniFile(path()));
    EXPECT_EQ(panel.selectedIndex(PickList::CommPort), -1);
    EXPECT_EQ(panel.editText(PickList::CommPort), "");
}

void SetUpPanel(FakePanel& p) {
    p.select(PickList::Baud, "115200");
    p.select(PickList::Mode, "CTS/RTS");
    p.select(PickList::DataBits, "8");
    p.select(PickList::Parity, "None");
    p.select(PickList::StopBits, "1");
    p.select(PickList::EndChar, "#3");
    p.select(PickList::CommPort, kPortEntries[2]);
    p.select(PickList::Format, "ISO");
    p.setTicked(Option::CtsAlways, true);
    p.setTicked(Option::DtrAlways, false);
    p.setTicked(Option::SecondPercent, true);
    p.setTicked(Option::CheckLines, true);
}

TEST_F(SettingsTest, SaveWritesEveryKeyInOrderWithItsLetterCase) {
    SetUpPanel(panel);
    IniFile file(path());
    EXPECT_EQ(SaveSettings(panel, file), "");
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
                                         "CheckLines=1\n");
}

TEST_F(SettingsTest, SavedPanelComesBackAfterRestartButForCheckLines) {
    SetUpPanel(panel);
    IniFile file(path());
    ASSERT_EQ(SaveSettings(panel, file), "");

    ResetTransferState();
    FakePanel restarted;
    restarted.lists[PickList::CommPort] = kPortEntries;
    LoadSettings(restarted, IniFile(path()));

    PanelState expected;
    expected.selected = {{PickList::Baud, "115200"},
                         {PickList::Mode, "CTS/RTS"},
                         {PickList::DataBits, "8"},
                         {PickList::Parity, "None"},
                         {PickList::StopBits, "1"},
                         {PickList::EndChar, "#3"},
                         {PickList::CommPort, kPortEntries[2]},
                         {PickList::Format, "ISO"}};
    expected.formatType = 1;
    expected.ticked[Option::CtsAlways] = true;
    expected.ticked[Option::SecondPercent] = true;
    expectShows(restarted, expected);
}

TEST_F(SettingsTest, SaveWithoutSelectionsKeepsStoredPortAndOtherKeys) {
    writeFile("; kept\n[Ports]\nCOM7=/tmp/ttyV0\n[KAVRO]\ncommport=3= ( old )\nMyKey=x\n");
    for (PickList list :
         {PickList::Baud, PickList::Mode, PickList::DataBits, PickList::Parity, PickList::StopBits,
          PickList::EndChar, PickList::CommPort, PickList::Format})
        panel.setSelectedIndex(list, -1);
    IniFile file(path());
    ASSERT_EQ(SaveSettings(panel, file), "");

    EXPECT_EQ(file.ReadString("Kavro", "CommPort", "?"), "3= ( old )");
    EXPECT_EQ(file.ReadString("Kavro", "BaudRate", "?"), "");
    EXPECT_EQ(file.ReadInteger("Kavro", "FormatType", 0), -1);
    EXPECT_EQ(file.ReadString("Kavro", "MyKey", "?"), "x");
    EXPECT_EQ(file.ReadString("Ports", "COM7", "?"), "/tmp/ttyV0");
    EXPECT_TRUE(fileBytes().startsWith("; kept\n[Ports]\nCOM7=/tmp/ttyV0\n[KAVRO]\n"));
}

TEST_F(SettingsTest, UnwritableFolderReportsTheFullFileName) {
    writeFile("not a folder");
    IniFile file(path() + "/kavro.ini");
    SetUpPanel(panel);
    EXPECT_EQ(SaveSettings(panel, file), "Unable to write to " + path() + "/kavro.ini");
}

TEST_F(SettingsTest, SaveStopsAtTheFirstFailingWrite) {
    SetUpPanel(panel);
    const QByteArray afterThreeKeys = "[Kavro]\nBaudRate=115200\nHandshake=CTS/RTS\nDatabits=8\n";
    IniFile file(path());
    QString error;
    {
        FileSizeLimit limit(afterThreeKeys.size());
        error = SaveSettings(panel, file);
    }
    EXPECT_EQ(error, "Unable to write to " + path());
    EXPECT_EQ(fileBytes().toStdString(), afterThreeKeys.toStdString());
}

} // namespace
