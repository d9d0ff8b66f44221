#include "text/AtomicFileWriter.h"

#include "support/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Naming = AtomicFileWriter::Naming;

class AtomicFileWriterTest : public ::testing::TestWithParam<Naming> {
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    static QByteArray contents(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

    void writeRaw(const char* name, const QByteArray& bytes) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QStringList entries() const {
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                       QDir::Name);
    }

    bool save(const char* name, const QList<QByteArray>& pieces, QString* error = nullptr) {
        AtomicFileWriter writer(path(name), GetParam());
        bool ok = writer.open();
        for (const QByteArray& piece : pieces)
            ok = ok && writer.write(piece);
        ok = ok && writer.commit();
        if (error)
            *error = writer.errorText();
        return ok;
    }

    QTemporaryDir dir;
};

TEST_P(AtomicFileWriterTest, KeepsEveryGuaranteeOfASave) {
    // Pieces make up the file; the old file's permission bits and a symbolic link stay.
    writeRaw("real.nc", "old");
    QFile::setPermissions(path("real.nc"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    ASSERT_TRUE(QFile::link(path("real.nc"), path("link.nc")));
    ASSERT_TRUE(save("link.nc", {"N10\r\n", QByteArray(), QByteArray("\0M30\r\n", 6)}));
    EXPECT_EQ(contents(path("real.nc")), QByteArray("N10\r\n\0M30\r\n", 11));
    EXPECT_TRUE(QFileInfo(path("link.nc")).isSymLink());
    EXPECT_EQ(QFile::permissions(path("real.nc")) & 0x7077,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);

    // A write cut short: the old file as it was, the reason, no file left behind.
    QString error;
    bool written = true;
    {
        FileSizeLimit limit(8);
        written = save("real.nc", {"0123456789", "abcdef"}, &error);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "File too large");
    EXPECT_EQ(contents(path("real.nc")), QByteArray("N10\r\n\0M30\r\n", 11));

    // Given up without commit: nothing changes.
    {
        AtomicFileWriter writer(path("real.nc"), GetParam());
        ASSERT_TRUE(writer.open());
        ASSERT_TRUE(writer.write("never"));
    }
    EXPECT_EQ(contents(path("real.nc")), QByteArray("N10\r\n\0M30\r\n", 11));

    // A folder in the target's place, and folders that are not there.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    for (const char* name : {"folder", "real.nc/inside.nc", "missing/inside.nc"}) {
        EXPECT_FALSE(save(name, {"y"}, &error)) << name;
        EXPECT_FALSE(error.isEmpty()) << name;
    }
    EXPECT_EQ(entries(), QStringList({"folder", "link.nc", "real.nc"}));
}

TEST_P(AtomicFileWriterTest, SaveKilledHalfWayLeavesTheOldFileAndNoLeftoverAfterTheNextSave) {
    writeRaw("target.nc", "old program");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child is killed in the middle of its save, with 4 MB written.
        AtomicFileWriter writer(path("target.nc"), GetParam());
        if (!writer.open())
            _exit(1);
        const QByteArray block(1 << 20, 'x');
        for (int i = 0; i < 4; ++i)
            writer.write(block);
        raise(SIGKILL);
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(contents(path("target.nc")), "old program");
    if (GetParam() == Naming::UnnamedWhenPossible)
        EXPECT_EQ(entries(), QStringList({"target.nc"})) << "the new file had no name";
    else
        EXPECT_EQ(entries().size(), 2) << "a hidden file is left until the next save";

    ASSERT_TRUE(save("target.nc", {"new program"}));
    EXPECT_EQ(contents(path("target.nc")), "new program");
    EXPECT_EQ(entries(), QStringList({"target.nc"}));
}

INSTANTIATE_TEST_SUITE_P(Naming, AtomicFileWriterTest,
                         ::testing::Values(Naming::UnnamedWhenPossible, Naming::HiddenName),
                         [](const auto& info) {
                             return info.param == Naming::HiddenName ? "HiddenName" : "Unnamed";
                         });

TEST(AtomicFileWriterCleanUp, RemovesOnlyHiddenFilesOfTheTargetThatNoWriterHolds) {
    QTemporaryDir dir;
    const auto make = [&dir](const char* name) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << name;
        f.write("leftover");
    };
    const char* const removed[] = {".a.nc.k3x9.tmp", ".a.nc.0123456789abc.tmp", ".a.nc.7.tmp"};
    const char* const kept[] = {
        ".a.nc.0123456789abd.tmp", // held by a living writer (locked below)
        ".a.nc.ABC.tmp",           // not a name this program gives
        ".a.nc.0123456789abcd.tmp",
        ".a.nc..tmp",
        ".a.nc.k3x9.txt",
        "a.nc.k3x9.tmp",
        ".b.nc.k3x9.tmp", // another target's
        "a.nc",
    };
    for (const char* name : removed)
        make(name);
    for (const char* name : kept)
        make(name);
    const int held = ::open(QFile::encodeName(dir.filePath(kept[0])).constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    AtomicFileWriter writer(dir.filePath("a.nc"));
    ASSERT_TRUE(writer.open());
    ASSERT_TRUE(writer.write("program"));
    ASSERT_TRUE(writer.commit());
    ::close(held);

    QStringList expected;
    for (const char* name : kept)
        expected.append(QString::fromLatin1(name));
    expected.sort();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

} // namespace
