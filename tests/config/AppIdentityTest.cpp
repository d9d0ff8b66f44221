#include "config/AppIdentity.h"

#include "config/TEPInfoExe.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

VersionInfo VersionWith(const QMap<QString, QString>& names) {
    VersionInfo info;
    info.blocks.insert("040904E4", names);
    return info;
}

TEST(TEPInfoExe, ReadsTheVersionValuesCompiledIntoTheProgram) {
    TEPInfoExe info;
    EXPECT_EQ(info.LangId(), "0409");
    EXPECT_EQ(info.FileVersion(), "");
    info.Execute();
    EXPECT_EQ(info.FileDescription(), "Kavro Control");
    EXPECT_EQ(info.FileVersion(), "1.0.0.2");
    EXPECT_EQ(info.ProductName(), "Kavro");
    EXPECT_EQ(info.CompanyName(), "Norvane Software");
    EXPECT_EQ(info.Comments(), AppIdentity::MakerWebAddress());
    EXPECT_EQ(info.InternalName(), "");
    EXPECT_EQ(info.OriginalFilename(), "");
    EXPECT_EQ(info.ProductVersion(), "");
}

TEST(TEPInfoExe, OtherLanguageOrNoVersionInformation) {
    TEPInfoExe german(VersionWith({{"FileVersion", "2.0"}}));
    german.SetLangId("0407");
    german.Execute();
    EXPECT_EQ(german.FileVersion(), "");

    TEPInfoExe none{VersionInfo{}};
    none.Execute();
    EXPECT_EQ(none.FileVersion(), "");
    EXPECT_EQ(none.ProductName(), "");
}

class AppIdentityTest : public ::testing::Test {
protected:
    AppIdentityTest() { ResetAppIdentity(); }
    ~AppIdentityTest() override { ResetAppIdentity(); }

    QString documents() const { return root.filePath("Documents"); }
    QString program() const { return root.filePath("bin"); }

    QTemporaryDir root;
};

TEST_F(AppIdentityTest, StartValues) {
    EXPECT_EQ(Identity.ProgramVersion, "1.0.0.0");
    EXPECT_EQ(Identity.ShortVersion, "");
    EXPECT_EQ(Identity.ProductTitle, "Kavro");
    EXPECT_EQ(Identity.WebAddress, AppIdentity::MakerWebAddress());
}

TEST_F(AppIdentityTest, LoadReadsTheProgramsVersion) {
    LoadAppIdentity(ProgramVersionInfo(), documents(), program());
    EXPECT_EQ(Identity.ProgramVersion, "1.0.0.2");
    EXPECT_EQ(Identity.ShortVersion, "1.0");
    EXPECT_EQ(Identity.ProductTitle, "Kavro");
    EXPECT_EQ(Identity.WebAddress, AppIdentity::MakerWebAddress());
}

TEST_F(AppIdentityTest, MissingValuesFallBack) {
    LoadAppIdentity(VersionWith({{"FileVersion", "7"}, {"ProductName", "Other"}}), documents(),
                    program());
    EXPECT_EQ(Identity.ProgramVersion, "7");
    EXPECT_EQ(Identity.ShortVersion, "7");
    EXPECT_EQ(Identity.ProductTitle, "Other");
    EXPECT_EQ(Identity.WebAddress, AppIdentity::MakerWebAddress());

    LoadAppIdentity(VersionInfo{}, documents(), program());
    EXPECT_EQ(Identity.ProgramVersion, "");
    EXPECT_EQ(Identity.ShortVersion, "");
    EXPECT_EQ(Identity.ProductTitle, "Kavro");
}

TEST_F(AppIdentityTest, UserFilesPathIsTheProgramFolderWithoutNorvaneKavro) {
    ASSERT_TRUE(QDir().mkpath(documents() + "/Norvane"));
    EXPECT_EQ(LoadAppIdentity(ProgramVersionInfo(), documents(), program()), program() + "/");
    EXPECT_EQ(FindUserFilesPath("Norvane Software", "Kavro", "Norvane", "", program() + "/"),
              program() + "/");
}

TEST_F(AppIdentityTest, UserFilesPathIsNorvaneKavroInTheDocumentsFolder) {
    ASSERT_TRUE(QDir().mkpath(documents() + "/Norvane/Kavro"));
    EXPECT_EQ(LoadAppIdentity(ProgramVersionInfo(), documents(), program()),
              documents() + "/Norvane/Kavro/");
    EXPECT_EQ(
        FindUserFilesPath("Norvane Software", "Kavro", "Norvane", documents() + "/", program()),
        documents() + "/Norvane/Kavro/");
}

TEST_F(AppIdentityTest, FindingTheFolderCreatesNothing) {
    FindUserFilesPath("Norvane Software", "Kavro", "Norvane", documents(), program());
    EXPECT_FALSE(QDir(documents()).exists());
    EXPECT_TRUE(FindUserFilesPath("Norvane Software", "Kavro", "Norvane").endsWith('/'));
}

} // namespace
