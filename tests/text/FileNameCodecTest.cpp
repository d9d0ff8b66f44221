#include "text/FileNameCodec.h"
#include "text/AtomicFileWrite.h"
#include "text/IniFile.h"
#include "text/LocalFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <dirent.h>

namespace {

QString Escaped(std::initializer_list<char16_t> units) {
    QString text;
    for (char16_t unit : units)
        text += QChar(unit);
    return text;
}

struct NameCase {
    const char* name;
    QByteArray bytes;
    QString text;
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

// Each byte that is no part of well-formed UTF-8 is U+DC00 + byte; everything else is UTF-8.
const NameCase kNameCases[] = {
    {"Ascii", "part.nc", QStringLiteral("part.nc")},
    {"Utf8", "pi\xc3\xa8\x63\x65.nc", QStringLiteral("pi\u00e8ce.nc")},
    {"Latin1Byte", "\xff.nc", Escaped({0xDCFF, '.', 'n', 'c'})},
    {"Latin1Word", "pi\xe8\x63\x65", Escaped({'p', 'i', 0xDCE8, 'c', 'e'})},
    {"Overlong", "\xc0\xaf", Escaped({0xDCC0, 0xDCAF})},
    {"EncodedSurrogate", "\xed\xa0\x80", Escaped({0xDCED, 0xDCA0, 0xDC80})},
    {"CutShortAtTheEnd", "a\xe2\x82", Escaped({'a', 0xDCE2, 0xDC82})},
    {"BeyondUnicode", "\xf4\x90\x80\x80", Escaped({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
    {"FourBytes", "\xf0\x9f\x98\x80", QString::fromUtf8("\xf0\x9f\x98\x80")},
    {"LoneContinuation", "x\x80y", Escaped({'x', 0xDC80, 'y'})},
    {"ByteOrderMarkIsACharacter", "\xef\xbb\xbfx", Escaped({0xFEFF, 'x'})},
};

class FileNameCodecCase : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameCodecCase, BytesGiveTheirTextAndBack) {
    const NameCase& c = GetParam();
    EXPECT_EQ(FileNameCodec::decode(c.bytes), c.text);
    EXPECT_EQ(FileNameCodec::encode(c.text), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Names, FileNameCodecCase, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileNameCodec, EveryByteStringComesBack) {
    // Every pair of bytes, and each byte after a lead byte that wants more.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const char raw[] = {char(a), char(b), char(0xE0), char(b)};
            const QByteArray bytes(raw, sizeof raw);
            ASSERT_EQ(FileNameCodec::encode(FileNameCodec::decode(bytes)), bytes) << a << " " << b;
        }
    }
}

TEST(FileNameCodec, SurrogatesThatNoNameGivesBecomeTheReplacementCharacter) {
    EXPECT_EQ(FileNameCodec::encode(Escaped({0xD800, 'a'})), QByteArray("\xef\xbf\xbd"
                                                                        "a"));
    EXPECT_EQ(FileNameCodec::encode(Escaped({'a', 0xDC7F})), QByteArray("a\xef\xbf\xbd"));
}

// The names of the entries of a folder, as the system holds them.
QList<QByteArray> EntryBytes(const QString& folder) {
    QList<QByteArray> names;
    DIR* dir = ::opendir(FileNameCodec::encode(folder).constData());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    return names;
}

// A file named by bytes that are no UTF-8 is written, found and read under exactly that name.
TEST(FileNameCodec, FilesAreWrittenAndReadUnderTheirOwnBytes) {
    QTemporaryDir dir;
    const QString name = dir.path() + QLatin1Char('/') + FileNameCodec::decode("\xff\xe8.nc");
    QString error;
    ASSERT_TRUE(WriteFileAtomically(name, "N10\r\n", &error)) << error.toStdString();
    EXPECT_EQ(EntryBytes(dir.path()), QList<QByteArray>{"\xff\xe8.nc"});
    EXPECT_TRUE(LocalFile::isFile(name));
    EXPECT_TRUE(LocalFile::exists(name));
    EXPECT_FALSE(LocalFile::isDir(name));
    EXPECT_TRUE(LocalFile::isDir(dir.path()));
    QFile file;
    ASSERT_TRUE(LocalFile::open(file, name, QIODevice::ReadOnly, &error));
    EXPECT_EQ(file.readAll(), QByteArray("N10\r\n"));
    file.close();

    const QString ini = dir.path() + QLatin1Char('/') + FileNameCodec::decode("k\xe4vro.ini");
    ASSERT_TRUE(LocalFile::open(file, ini, QIODevice::WriteOnly, &error));
    file.write("[Kavro]\nBaudRate=9600\n");
    file.close();
    EXPECT_EQ(IniFile(ini).ReadString("Kavro", "BaudRate", "-"), "9600");
    EXPECT_EQ(EntryBytes(dir.path()).size(), 2);

    EXPECT_FALSE(
        LocalFile::open(file, dir.path() + QStringLiteral("/none/x"), QIODevice::ReadOnly, &error));
    EXPECT_EQ(error, QStringLiteral("No such file or directory"));
}

// No file name holds a NUL character: the system would read the name only up to it and reach
// another file ("/\0x" would be "/"). Such a name reaches no file at all.
TEST(FileNameCodec, ANameHoldingNulReachesNoFile) {
    QTemporaryDir dir;
    const QString folderAndMore = dir.path() + QChar(u'\0') + QStringLiteral("more");
    EXPECT_EQ(FileNameCodec::systemName(folderAndMore), std::nullopt);
    EXPECT_EQ(FileNameCodec::systemName(dir.path()), QFile::encodeName(dir.path()));
    EXPECT_FALSE(LocalFile::isDir(folderAndMore));
    EXPECT_FALSE(LocalFile::exists(folderAndMore));
    QString error;
    QFile file;
    EXPECT_FALSE(
        LocalFile::open(file, folderAndMore + QStringLiteral("/x"), QIODevice::WriteOnly, &error));
    EXPECT_EQ(error, QStringLiteral("Invalid argument"));

    const QString name = dir.path() + QStringLiteral("/a") + QChar(u'\0') + QStringLiteral("b");
    EXPECT_FALSE(WriteFileAtomically(name, "N10", &error));
    EXPECT_EQ(error, QStringLiteral("Invalid argument"));
    EXPECT_TRUE(EntryBytes(dir.path()).isEmpty());
    const IniFile ini(dir.path() + QChar(u'\0'));
    EXPECT_EQ(ini.readError(), QStringLiteral("Invalid argument"));
}

} // namespace
