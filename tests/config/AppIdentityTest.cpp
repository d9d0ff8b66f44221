#include "config/AppIdentity.h"
#include "config/UserFilesFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(AppIdentity, TheValuesTheBuildDefines) {
    const AppIdentity identity = LoadAppIdentity();
    EXPECT_EQ(identity.FileDescription, "Kavro Control");
    EXPECT_EQ(identity.ProgramVersion, "1.0.0.2");
    EXPECT_EQ(identity.ShortVersion, "1.0");
    EXPECT_EQ(identity.ProductTitle, "Kavro");
    EXPECT_EQ(identity.CompanyName, "Norvane Software");
    EXPECT_TRUE(identity.Copyright.contains("Norvane"));
    EXPECT_TRUE(identity.WebAddress.startsWith("https://"));
}

using Place = UserFilesFolder::Place;

struct ChoiceCase {
    const char* name;
    UserFilesFolder::Facts facts;
    Place place;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class UserFilesChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(UserFilesChoice, PicksTheFolder) {
    EXPECT_EQ(UserFilesFolder::choose(GetParam().facts), GetParam().place);
}

// Facts: documents folder exists, kavro.ini next to the program, program folder writable, root
// owns the program folder, a config folder is known.
INSTANTIATE_TEST_SUITE_P(
    Facts, UserFilesChoice,
    ::testing::Values(
        ChoiceCase{"DocumentsFolderFirst", {true, true, true, false, true}, Place::Documents},
        ChoiceCase{
            "DocumentsFolderOfAnInstalledCopy", {true, false, false, true, true}, Place::Documents},
        ChoiceCase{"BuildTreeOfTheUser", {false, false, true, false, true}, Place::Program},
        ChoiceCase{
            "StoredFileInAFolderTheUserMayWrite", {false, true, true, true, true}, Place::Program},
        ChoiceCase{"InstalledCopyRunByAUser", {false, false, false, true, true}, Place::Config},
        ChoiceCase{"InstalledCopyRunByRoot", {false, false, true, true, true}, Place::Config},
        ChoiceCase{"FileLeftByRootInstalledCopyRunByAUser",
                   {false, true, false, true, true},
                   Place::Config},
        ChoiceCase{
            "NoHomeToHoldAConfigFolder", {false, false, false, true, false}, Place::Program}),
    [](const auto& info) { return std::string(info.param.name); });

// Real folders: Documents/, bin/ (the program's), config/ (missing until used).
class UserFilesFolderTest : public ::testing::Test {
protected:
    QString documents() const { return root.filePath("Documents"); }
    QString program() const { return root.filePath("bin"); }
    QString config() const { return root.filePath("home/.config"); }
    UserFilesFolder::Locations where() const { return {documents(), program(), config()}; }
    QString prepare(const UserFilesFolder::Facts& facts) const {
        return UserFilesFolder::prepare("Norvane", "Kavro", where(), facts);
    }
    static mode_t modeOf(const QString& path) {
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        return info.st_mode & 07777;
    }
    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir root;
};

TEST_F(UserFilesFolderTest, TheDocumentsFolderWhenItExistsAndNothingIsMade) {
    ASSERT_TRUE(QDir().mkpath(documents() + "/Norvane/Kavro"));
    ASSERT_TRUE(QDir().mkpath(program()));
    EXPECT_EQ(UserFilesFolder::prepare("Norvane", "Kavro", where()),
              documents() + "/Norvane/Kavro/");
    EXPECT_FALSE(QFileInfo::exists(config()));
}

// The config folder and its missing parent are made 0700; a kavro.ini that stands next to the
// program where the user cannot replace it is copied there once, and the copy is not replaced
// later.
TEST_F(UserFilesFolderTest, TheConfigFolderIsMadeAndGetsTheStoredSettings) {
    ASSERT_TRUE(QDir().mkpath(program()));
    write(program() + "/kavro.ini", "[Ports]\nCOM7=/tmp/ttyV0\n");
    UserFilesFolder::Facts installed;
    installed.programHasSettings = true;
    installed.programFolderIsRoots = true;
    EXPECT_EQ(prepare(installed), config() + "/kavro/");
    EXPECT_EQ(modeOf(config()), 0700u);
    EXPECT_EQ(modeOf(config() + "/kavro"), 0700u);
    QFile copy(config() + "/kavro/kavro.ini");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "[Ports]\nCOM7=/tmp/ttyV0\n");
    copy.close();

    write(config() + "/kavro/kavro.ini", "[Kavro]\nBaudRate=4800\n");
    EXPECT_EQ(prepare(installed), config() + "/kavro/");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "[Kavro]\nBaudRate=4800\n") << "the user's own file stays";
}

// A program folder owned by root (an installed copy) never gets a new kavro.ini, whoever runs
// it; one the user may not write neither. Either way the config folder is used.
TEST_F(UserFilesFolderTest, AnInstalledProgramsFolderIsNotUsed) {
    ASSERT_TRUE(QDir().mkpath(program()));
    ASSERT_TRUE(QFile::setPermissions(program(), QFile::ReadOwner | QFile::ExeOwner));
    const bool rootsOwn = QFileInfo(program()).ownerId() == 0;
    const bool mayWrite = ::access(QFile::encodeName(program()).constData(), W_OK) == 0;
    const QString chosen = UserFilesFolder::prepare("Norvane", "Kavro", where());
    QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!rootsOwn && mayWrite)
        GTEST_SKIP() << "a folder this user may write despite its mode";
    EXPECT_EQ(chosen, config() + "/kavro/");
    EXPECT_TRUE(QFileInfo(config() + "/kavro").isDir());
}

TEST_F(UserFilesFolderTest, ProgramFolderWithoutAConfigFolder) {
    EXPECT_EQ(UserFilesFolder::prepare("Norvane", "Kavro", {documents(), program(), QString()},
                                       UserFilesFolder::Facts{false, false, false, true, false}),
              program() + "/");
}

} // namespace
