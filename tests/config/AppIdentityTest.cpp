#include "config/AppIdentity.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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

class AppIdentityTest : public ::testing::Test {
protected:
    QString documents() const { return root.filePath("Documents"); }
    QString program() const { return root.filePath("bin"); }

    QTemporaryDir root;
};

TEST_F(AppIdentityTest, UserFilesPathIsTheProgramFolderWithoutNorvaneKavro) {
    ASSERT_TRUE(QDir().mkpath(documents() + "/Norvane"));
    EXPECT_EQ(FindUserFilesPath("Norvane Software", "Kavro", "Norvane", documents(), program()),
              program() + "/");
    EXPECT_EQ(FindUserFilesPath("Norvane Software", "Kavro", "Norvane", "", program() + "/"),
              program() + "/");
}

TEST_F(AppIdentityTest, UserFilesPathIsNorvaneKavroInTheDocumentsFolder) {
    ASSERT_TRUE(QDir().mkpath(documents() + "/Norvane/Kavro"));
    EXPECT_EQ(FindUserFilesPath("Norvane Software", "Kavro", "Norvane", documents(), program()),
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
