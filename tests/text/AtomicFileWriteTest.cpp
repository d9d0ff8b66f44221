#include "text/AtomicFileWrite.h"

#include "support/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class AtomicFileWriteTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    static QByteArray contents(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

    QStringList entries() const {
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir dir;
};

TEST_F(AtomicFileWriteTest, CreatesAndReplaces) {
    QString error;
    ASSERT_TRUE(WriteFileAtomically(path("a.nc"), "first", &error));
    ASSERT_TRUE(WriteFileAtomically(path("a.nc"), QByteArray("\0second", 7), &error));
    EXPECT_EQ(contents(path("a.nc")), QByteArray("\0second", 7));
    ASSERT_TRUE(WriteFileAtomically(path("a.nc"), QByteArray(), &error));
    EXPECT_EQ(contents(path("a.nc")), QByteArray());
    EXPECT_EQ(entries(), QStringList({"a.nc"}));
}

TEST_F(AtomicFileWriteTest, KeepsPermissionsAndSymbolicLinks) {
    ASSERT_TRUE(WriteFileAtomically(path("real.nc"), "old", nullptr));
    QFile::setPermissions(path("real.nc"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    ASSERT_TRUE(QFile::link(path("real.nc"), path("link.nc")));
    ASSERT_TRUE(WriteFileAtomically(path("link.nc"), "new", nullptr));
    EXPECT_TRUE(QFileInfo(path("link.nc")).isSymLink());
    EXPECT_EQ(contents(path("real.nc")), "new");
    EXPECT_EQ(QFile::permissions(path("real.nc")) & 0x7077 /* owner, group, other */,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
}

TEST_F(AtomicFileWriteTest, FailureKeepsTheOldFileAndGivesTheReason) {
    ASSERT_TRUE(WriteFileAtomically(path("a.nc"), "old contents", nullptr));
    QString error;
    bool written = true;
    {
        FileSizeLimit limit(16);
        written = WriteFileAtomically(path("a.nc"), QByteArray(100, 'x'), &error);
    }
    EXPECT_FALSE(written);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(contents(path("a.nc")), "old contents");
    EXPECT_EQ(entries(), QStringList({"a.nc"}));
}

TEST_F(AtomicFileWriteTest, UnwritablePlacesFail) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    ASSERT_TRUE(WriteFileAtomically(path("file"), "x", nullptr));
    for (const char* name : {"folder", "file/inside.nc", "missing/inside.nc"}) {
        QString error;
        EXPECT_FALSE(WriteFileAtomically(path(name), "y", &error)) << name;
        EXPECT_FALSE(error.isEmpty()) << name;
    }
    EXPECT_EQ(contents(path("file")), "x");
    EXPECT_TRUE(QFileInfo(path("folder")).isDir());
    EXPECT_EQ(entries(), QStringList({"file", "folder"}));
}

} // namespace
