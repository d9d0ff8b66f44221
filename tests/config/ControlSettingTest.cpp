// Control= and the keys of the control families in kavro.ini: read as written, defaults where
// missing, the HEIDENHAIN frame proposed only where the file names none, and Control written back
// only where it is not the panel or was there already.

#include "config/Settings.h"

#include "text/IniFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

struct LoadCase {
    const char* name;
    QByteArray file;
    std::function<void(const ControlSettings&)> check;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class ControlSettingFile : public ::testing::Test {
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
    QTemporaryDir dir;
};

class ControlSetting : public ControlSettingFile, public ::testing::WithParamInterface<LoadCase> {};

} // namespace

TEST_P(ControlSetting, Loads) {
    writeFile("[Kavro]\n" + GetParam().file);
    GetParam().check(LoadSettings(IniFile(path())).control);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ControlSetting,
    ::testing::Values(
        LoadCase{"MissingIsPanel", "BaudRate=9600\n",
                 [](const ControlSettings& s) {
                     EXPECT_EQ(s.control, ControlFamily::Panel);
                     EXPECT_EQ(s.dialect, DialectOptions{});
                     EXPECT_EQ(s.stopBits, 2);
                 }},
        LoadCase{"UnknownIsPanel", "Control=mazak\n",
                 [](const ControlSettings& s) { EXPECT_EQ(s.control, ControlFamily::Panel); }},
        LoadCase{"Fanuc", "Control=FANUC\nTvCheck=1\nEobOutput=lfcrcr\nRemoteBuffer=1\n",
                 [](const ControlSettings& s) {
                     EXPECT_EQ(s.control, ControlFamily::Fanuc);
                     EXPECT_TRUE(s.dialect.tvCheck);
                     EXPECT_TRUE(s.dialect.eobLfCrCr);
                     EXPECT_TRUE(s.dialect.remoteBuffer);
                     EXPECT_EQ(s.stopBits, 2) << "F1: 2 stop bits, as the panel";
                 }},
        LoadCase{"HeidenhainProposesOneStopBit", "Control=heidenhain\n",
                 [](const ControlSettings& s) {
                     EXPECT_EQ(s.stopBits, 1);
                     EXPECT_EQ(s.dataBits, 7);
                     EXPECT_EQ(s.parity, Parity::Even);
                     EXPECT_FALSE(s.dialect.blockwise);
                     EXPECT_EQ(s.dialect.blockRetries, 3);
                     EXPECT_EQ(s.dialect.ackTimeoutMs, 10000);
                     EXPECT_TRUE(s.dialect.dc1AfterBlock);
                     EXPECT_TRUE(s.dialect.eotAfterEtx);
                 }},
        LoadCase{"HeidenhainKeepsTheUsersFrame",
                 "Control=heidenhain\nStopBits=2\nProtocol=Blockwise\nBlockRetries=5\n"
                 "AckTimeout=2\nBccNotControl=1\nDC1AfterBlock=0\nEotAfterEtx=0\n"
                 "ProgramName=15\n",
                 [](const ControlSettings& s) {
                     EXPECT_EQ(s.stopBits, 2);
                     EXPECT_TRUE(s.dialect.blockwise);
                     EXPECT_EQ(s.dialect.blockRetries, 5);
                     EXPECT_EQ(s.dialect.ackTimeoutMs, 2000);
                     EXPECT_TRUE(s.dialect.bccNotControl);
                     EXPECT_FALSE(s.dialect.dc1AfterBlock);
                     EXPECT_FALSE(s.dialect.eotAfterEtx);
                     EXPECT_EQ(s.dialect.programName, QStringLiteral("15"));
                 }},
        LoadCase{"Sinumerik", "Control=sinumerik\nV24Controls=01011101\nEndOfTransfer=04\n",
                 [](const ControlSettings& s) {
                     EXPECT_EQ(s.control, ControlFamily::Sinumerik);
                     EXPECT_EQ(s.dialect.v24Controls, 0x5Du);
                     EXPECT_TRUE(s.dialect.v24Bit(0));
                     EXPECT_TRUE(s.dialect.v24Bit(4));
                     EXPECT_FALSE(s.dialect.v24Bit(1));
                     EXPECT_EQ(s.dialect.endOfTransfer, std::optional<unsigned char>(0x04));
                 }},
        LoadCase{"SinumerikBadBitsKeepTheDefault",
                 "Control=sinumerik\nV24Controls=0100\n"
                 "EndOfTransfer=none\n",
                 [](const ControlSettings& s) {
                     EXPECT_EQ(s.dialect.v24Controls, 0x4Cu);
                     EXPECT_FALSE(s.dialect.endOfTransfer);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlSettingFile, WrittenOnlyWhereItIsNotThePanelOrWasThere) {
    writeFile("[Kavro]\nBaudRate=9600\n");
    IniFile file(path());
    ControlSettings s;
    ASSERT_TRUE(SaveSettings(s, std::nullopt, file).isEmpty());
    EXPECT_FALSE(fileBytes().contains("Control")) << "a panel's file stays as it was";
    s.control = ControlFamily::Heidenhain;
    ASSERT_TRUE(SaveSettings(s, std::nullopt, file).isEmpty());
    EXPECT_EQ(LoadSettings(IniFile(path())).control.control, ControlFamily::Heidenhain);
    s.control = ControlFamily::Panel;
    ASSERT_TRUE(SaveSettings(s, std::nullopt, file).isEmpty());
    EXPECT_EQ(LoadSettings(IniFile(path())).control.control, ControlFamily::Panel);
}
