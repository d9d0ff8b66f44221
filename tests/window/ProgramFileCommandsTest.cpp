#include "window/ProgramFileCommands.h"
#include "MessageBoxDriver.h"
#include "engine/ControlEngine.h"
#include "support/FakeSerialDevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class ProgramFileCommandsTest : public testing::Test {
protected:
    ProgramFileCommandsTest() {
        control.programMemory().setLines({QStringLiteral("OLD")});
        QObject::connect(&control.programMemory(), &ProgramMemory::linesReset, [this] { ++loads; });
    }

    QString path(const QString& name) const { return userFiles.filePath(name); }

    void write(const QString& name, const QByteArray& bytes) const {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray read(const QString& name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    QTemporaryDir userFiles;
    ControlEngine control{std::make_unique<FakeSerialDevice>(), [](int) { return QString(); }};
    ProgramFileCommands files{control, nullptr, userFiles.path() + QLatin1Char('/')};
    int loads = 0;
};

} // namespace

TEST_F(ProgramFileCommandsTest, LoadFileBoxTextNamesAFileInTheUserFilesFolderOrAsTyped) {
    write(QStringLiteral("test.nc"), "%\r\nN10 G0\r\n%\r\n");
    QTemporaryDir elsewhere;
    QFile::copy(path(QStringLiteral("test.nc")), elsewhere.filePath(QStringLiteral("x.nc")));
    QFile::link(path(QStringLiteral("test.nc")), path(QStringLiteral("link.nc")));
    ASSERT_TRUE(QDir(userFiles.path()).mkdir(QStringLiteral("sub")));
    const QString folder = userFiles.path() + QLatin1Char('/');

    const struct {
        QString text;
        QString title; // empty: the file loads
        QString body;
    } cases[] = {
        {QStringLiteral("test.nc"), {}, {}},
        {elsewhere.filePath(QStringLiteral("x.nc")), {}, {}},
        {QStringLiteral("link.nc"), {}, {}},
        // the user files folder itself
        {QString(), QStringLiteral("Cannot read file"), folder + QStringLiteral("\nis a folder")},
        {QStringLiteral("sub"), QStringLiteral("Cannot read file"),
         folder + QStringLiteral("sub\nis a folder")},
        {QStringLiteral("missing.nc"), QStringLiteral("File not found"),
         folder + QStringLiteral("missing.nc")},
        {elsewhere.filePath(QStringLiteral("test.nc")), QStringLiteral("File not found"),
         elsewhere.filePath("test.nc")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QStringList oldProgram{"OLD", "N10", "N20", "N30", "N40", "M30"};
        control.programMemory().setLines(oldProgram);
        control.setActiveLine(5);
        loads = 0;
        MessageBoxDriver driver;
        files.loadFromLoadFileBox(c.text);
        if (c.title.isEmpty()) {
            EXPECT_TRUE(driver.seen.isEmpty());
            EXPECT_EQ(control.programMemory().lines(), QStringList({"%", "N10 G0", "%"}));
            EXPECT_EQ(control.activeLine(), 0);
            EXPECT_EQ(loads, 1);
        } else {
            ASSERT_EQ(driver.seen.size(), 1);
            EXPECT_EQ(driver.seen[0].title, c.title);
            EXPECT_EQ(driver.seen[0].body, c.body);
            EXPECT_EQ(control.programMemory().lines(), oldProgram);
            EXPECT_EQ(control.activeLine(), 5);
            EXPECT_EQ(loads, 0);
        }
    }
}

TEST_F(ProgramFileCommandsTest, AnEmptyFileLoadsAsOneEmptyLine) {
    write(QStringLiteral("empty.nc"), QByteArray());
    files.LoadProgramFile(path(QStringLiteral("empty.nc")));
    EXPECT_EQ(control.programMemory().lines(), QStringList({QString()}));
    EXPECT_EQ(control.activeLine(), 0);
}

TEST_F(ProgramFileCommandsTest, TabsLoadAsFourSpacesAndSaveAsSpaces) {
    write(QStringLiteral("tabs.nc"), "N10\tG0\r\n\tX1\r\n");
    files.LoadProgramFile(path(QStringLiteral("tabs.nc")));
    EXPECT_EQ(control.programMemory().lines(), QStringList({"N10    G0", "    X1"}));
    EXPECT_TRUE(files.SaveProgramFileAs(path(QStringLiteral("out.nc"))));
    EXPECT_EQ(read(QStringLiteral("out.nc")), QByteArray("N10    G0\r\n    X1\r\n"));
}

TEST_F(ProgramFileCommandsTest, SavingTrimsTheLinesInTheMemoryAndInTheFile) {
    control.programMemory().setLines({"N10 G0  ", "N20\t", " \x01 ", "%", ""});
    files.setSaveChooser(
        [this](const QString&, const QString&) { return path(QStringLiteral("saved.nc")); });
    files.SaveProgramFile();
    EXPECT_EQ(control.programMemory().lines(), QStringList({"N10 G0", "N20", "", "%", ""}));
    EXPECT_EQ(read(QStringLiteral("saved.nc")), QByteArray("N10 G0\r\nN20\r\n\r\n%\r\n\r\n"));
}

TEST_F(ProgramFileCommandsTest, ALatin1FileSurvivesALoadAndASaveByteForByte) {
    QByteArray line;
    for (int byte = 1; byte < 256; ++byte) {
        if (byte != '\r' && byte != '\n' && byte != '\t')
            line.append(static_cast<char>(byte));
    }
    const QByteArray bytes = "%\r\n" + line + "\r\n" + line.mid(40) + "\r\n%\r\n";
    write(QStringLiteral("latin1.nc"), bytes);
    files.LoadProgramFile(path(QStringLiteral("latin1.nc")));
    EXPECT_EQ(control.programMemory().lineCount(), 4);
    ASSERT_TRUE(files.SaveProgramFileAs(path(QStringLiteral("latin1.nc"))));
    EXPECT_EQ(read(QStringLiteral("latin1.nc")), bytes);
}

TEST_F(ProgramFileCommandsTest, SavingUsesTheEncodingOfTheLastLoadedFile) {
    EXPECT_EQ(files.SaveEncoding(), ProgramEncoding::Latin1);
    write(QStringLiteral("utf16.nc"), QByteArray("\xFF\xFE"
                                                 "N\0"
                                                 "1\0"
                                                 "\r\0\n\0",
                                                 10));
    files.LoadProgramFile(path(QStringLiteral("utf16.nc")));
    EXPECT_EQ(control.programMemory().lines(), QStringList({"N1"}));
    EXPECT_EQ(files.SaveEncoding(), ProgramEncoding::Utf16LE);
    ASSERT_TRUE(files.SaveProgramFileAs(path(QStringLiteral("out.nc"))));
    EXPECT_EQ(read(QStringLiteral("out.nc")), QByteArray("\xFF\xFE"
                                                         "N\0"
                                                         "1\0"
                                                         "\r\0\n\0",
                                                         10));
}

TEST_F(ProgramFileCommandsTest, AnUnreadableFileShowsItsNameAndReasonAndChangesNothing) {
    // Permission bits do not stop root: then use a file the kernel refuses to open for reading.
    write(QStringLiteral("locked.nc"), "N10\r\n");
    QFile::setPermissions(path(QStringLiteral("locked.nc")), QFileDevice::WriteOwner);
    QString unreadable;
    for (const QString& candidate :
         {path(QStringLiteral("locked.nc")), QStringLiteral("/sys/bus/platform/drivers_probe")}) {
        QFile probe(candidate);
        if (QFileInfo(candidate).isFile() && !probe.open(QIODevice::ReadOnly)) {
            unreadable = candidate;
            break;
        }
    }
    if (unreadable.isEmpty())
        GTEST_SKIP() << "no file here that cannot be read";
    MessageBoxDriver driver;
    files.LoadProgramFile(unreadable);
    ASSERT_EQ(driver.seen.size(), 1);
    EXPECT_EQ(driver.seen[0].title, QStringLiteral("Cannot read file"));
    EXPECT_TRUE(driver.seen[0].body.startsWith(unreadable + QLatin1Char('\n')));
    EXPECT_GT(driver.seen[0].body.size(), unreadable.size() + 1); // and the system's reason
    EXPECT_EQ(control.programMemory().lines(), QStringList({"OLD"}));
    EXPECT_EQ(loads, 0);
}

// A load or save that worked says so, with the file and its lines; one that failed says
// nothing of the kind.
TEST_F(ProgramFileCommandsTest, LoadAndSaveConfirmWhatTheyDid) {
    QStringList confirmed;
    files.setConfirmation([&](const QString& text) { confirmed.append(text); });
    write(QStringLiteral("two.nc"), "N10\r\nN20\r\n");
    write(QStringLiteral("one.nc"), "N10\r\n");
    files.LoadProgramFile(path(QStringLiteral("two.nc")));
    files.LoadProgramFile(path(QStringLiteral("one.nc")));
    files.setSaveChooser(
        [this](const QString&, const QString&) { return path(QStringLiteral("saved.nc")); });
    files.SaveProgramFile();
    const QString folder = QFileInfo(userFiles.path()).absoluteFilePath() + QLatin1Char('/');
    EXPECT_EQ(confirmed, QStringList({QStringLiteral("Loaded %1two.nc: 2 lines").arg(folder),
                                      QStringLiteral("Loaded %1one.nc: 1 line").arg(folder),
                                      QStringLiteral("Saved %1saved.nc: 1 line").arg(folder)}));

    MessageBoxDriver driver;
    files.LoadProgramFile(path(QStringLiteral("missing.nc")));
    files.setSaveChooser([this](const QString&, const QString&) { return userFiles.path(); });
    files.SaveProgramFile();
    EXPECT_EQ(driver.seen.size(), 2);
    EXPECT_EQ(confirmed.size(), 3);
}

TEST_F(ProgramFileCommandsTest, AnUnwritableTargetShowsItsNameAndReasonAndChangesNothing) {
    write(QStringLiteral("plain.txt"), "keep");
    ASSERT_TRUE(QDir(userFiles.path()).mkpath(QStringLiteral("folder/inner")));
    const QString targets[] = {
        path(QStringLiteral("plain.txt/out.nc")), // the parent is a file
        path(QStringLiteral("folder")),           // a folder given as the file
    };
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        control.programMemory().setLines({"N10  ", "N20"});
        MessageBoxDriver driver;
        files.setSaveChooser([&](const QString&, const QString&) { return target; });
        files.SaveProgramFile();
        ASSERT_EQ(driver.seen.size(), 1);
        EXPECT_EQ(driver.seen[0].title, QStringLiteral("Cannot save file"));
        EXPECT_TRUE(driver.seen[0].body.startsWith(target + QLatin1Char('\n')));
        EXPECT_GT(driver.seen[0].body.size(), target.size() + 1);
        EXPECT_EQ(control.programMemory().lines(), QStringList({"N10  ", "N20"}));
    }
    EXPECT_EQ(read(QStringLiteral("plain.txt")), QByteArray("keep"));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("folder/inner"))).isDir());
    EXPECT_EQ(QDir(userFiles.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"folder", "plain.txt"}));
}

TEST_F(ProgramFileCommandsTest, CancellingTheDialogsDoesNothing) {
    files.setOpenChooser([](const QString&, const QString&, const QString&) { return QString(); });
    files.setSaveChooser([](const QString&, const QString&) { return QString(); });
    bool shown = false;
    EXPECT_TRUE(files.chooseAndLoadFile([&](const QString&) { shown = true; }).isEmpty());
    files.SaveProgramFile();
    EXPECT_FALSE(shown);
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(control.programMemory().lines(), QStringList({"OLD"}));
    EXPECT_TRUE(QDir(userFiles.path()).isEmpty());
}

TEST_F(ProgramFileCommandsTest, TheOpenKeyShowsTheChosenNameAndLoadsItOnce) {
    write(QStringLiteral("chosen.nc"), "N1\r\n");
    QStringList asked;
    QString chosen = path(QStringLiteral("chosen.nc"));
    files.setOpenChooser([&](const QString& filter, const QString& ext, const QString& folder) {
        asked << filter << ext << folder;
        return chosen;
    });
    QStringList shownNames;
    QList<int> loadsWhenShown; // the box shows the name before the file loads
    const auto show = [&](const QString& name) {
        shownNames << name;
        loadsWhenShown << loads;
    };
    EXPECT_EQ(files.chooseAndLoadFile(show), chosen);
    EXPECT_EQ(asked, QStringList({"All Files (*.*)|*.*|All Files (*.*)|*.*", "*",
                                  userFiles.path() + QLatin1Char('/')}));
    EXPECT_EQ(shownNames, QStringList({chosen}));
    EXPECT_EQ(loadsWhenShown, QList<int>({0}));
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(control.programMemory().lines(), QStringList({"N1"}));

    chosen = path(QStringLiteral("nothere.nc"));
    MessageBoxDriver driver;
    files.chooseAndLoadFile(show);
    ASSERT_EQ(driver.seen.size(), 1);
    EXPECT_EQ(driver.seen[0].body, chosen);
    EXPECT_EQ(loads, 1);
}

// Things that are no plain file say what they are, and none is opened (a FIFO would block).
TEST_F(ProgramFileCommandsTest, AFifoOrADeviceIsNotARegularFile) {
    const QString fifo = path(QStringLiteral("pipe.nc"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& name : {fifo, QStringLiteral("/dev/null")}) {
        SCOPED_TRACE(name.toStdString());
        MessageBoxDriver driver;
        files.LoadProgramFile(name);
        ASSERT_EQ(driver.seen.size(), 1);
        EXPECT_EQ(driver.seen[0].title, QStringLiteral("Cannot read file"));
        EXPECT_EQ(driver.seen[0].body, name + QStringLiteral("\nis not a regular file"));
        EXPECT_EQ(control.programMemory().lines(), QStringList({"OLD"}));
        EXPECT_EQ(loads, 0);
    }
}

// A text that ends at a NUL byte within the first 1 KB while more bytes follow is most likely
// no program file: the message box says where it stops, then the text up to the NUL loads as
// before. A NUL later on, or as the very last byte, loads without a word.
TEST_F(ProgramFileCommandsTest, ATextStoppingAtAnEarlyNulIsReportedThenLoaded) {
    QByteArray binary("%\nN1");
    binary.append('\0');
    binary.append(QByteArray(142144 - binary.size(), 'x'));
    QByteArray utf16("\xFF\xFE"
                     "N\0"
                     "1\0"
                     "\0\0"
                     "X\0",
                     10);
    const QByteArray lateNul = QByteArray("N1\r\n").repeated(300) + '\0' + "rest";
    const QByteArray lastNul = QByteArray("N1\r\nN2") + '\0';
    const struct {
        const char* name;
        QByteArray bytes;
        QString notice; // empty: none
        QStringList lines;
    } cases[] = {
        {"binary.nc",
         binary,
         "stops at a NUL byte at offset 4 of 142,144 bytes: is it a program file?",
         {"%", "N1"}},
        {"utf16.nc",
         utf16,
         "stops at a NUL byte at offset 6 of 10 bytes: is it a program file?",
         {"N1"}},
        {"late.nc", lateNul, {}, QStringList(300, QStringLiteral("N1"))},
        {"last.nc", lastNul, {}, {"N1", "N2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(QString::fromLatin1(c.name), c.bytes);
        MessageBoxDriver driver;
        qsizetype boxesBeforeLoad = -1;
        const QMetaObject::Connection watch =
            QObject::connect(&control.programMemory(), &ProgramMemory::linesReset,
                             [&] { boxesBeforeLoad = driver.seen.size(); });
        files.LoadProgramFile(path(QString::fromLatin1(c.name)));
        if (c.notice.isEmpty()) {
            EXPECT_TRUE(driver.seen.isEmpty());
        } else {
            ASSERT_EQ(driver.seen.size(), 1);
            EXPECT_EQ(driver.seen[0].title, QStringLiteral("Text stops at a NUL byte"));
            EXPECT_EQ(driver.seen[0].body,
                      path(QString::fromLatin1(c.name)) + QLatin1Char('\n') + c.notice);
            EXPECT_EQ(boxesBeforeLoad, 1) << "the box comes first, then the text loads";
        }
        EXPECT_EQ(control.programMemory().lines(), c.lines);
        QObject::disconnect(watch);
    }
}

// The save dialog starts in the user files folder with no name; after a file was loaded, in that
// file's folder with its name; after a save, where the file was saved. The open dialog starts
// where the last file came from.
TEST_F(ProgramFileCommandsTest, TheDialogsStartWhereTheLastFileWas) {
    QStringList saveAsked;
    QString saveAnswer;
    files.setSaveChooser([&](const QString& folder, const QString& name) {
        saveAsked << folder + QLatin1Char('|') + name;
        return saveAnswer;
    });
    QStringList openAsked;
    QString openAnswer;
    files.setOpenChooser([&](const QString&, const QString&, const QString& folder) {
        openAsked << folder;
        return openAnswer;
    });
    const QString userFolder = userFiles.path() + QLatin1Char('/');
    QTemporaryDir elsewhere;
    const QString elsewhereFolder = elsewhere.path() + QLatin1Char('/');
    QFile program(elsewhere.filePath(QStringLiteral("part.nc")));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("N1\r\n");
    program.close();
    ASSERT_TRUE(QDir(userFiles.path()).mkdir(QStringLiteral("saved")));

    files.SaveProgramFile(); // cancelled
    files.chooseAndLoadFile();
    EXPECT_EQ(saveAsked, QStringList({userFolder + QLatin1Char('|')}));
    EXPECT_EQ(openAsked, QStringList({userFolder}));

    files.loadFromLoadFileBox(elsewhere.filePath(QStringLiteral("part.nc")));
    files.SaveProgramFile();
    files.chooseAndLoadFile();
    EXPECT_EQ(saveAsked.last(), elsewhereFolder + QStringLiteral("|part.nc"));
    EXPECT_EQ(openAsked.last(), elsewhereFolder);

    saveAnswer = path(QStringLiteral("saved/copy.nc"));
    files.SaveProgramFile();
    saveAnswer.clear();
    files.SaveProgramFile();
    files.chooseAndLoadFile();
    EXPECT_EQ(saveAsked.last(), path(QStringLiteral("saved/")) + QStringLiteral("|copy.nc"));
    EXPECT_EQ(openAsked.last(), path(QStringLiteral("saved/")));
    EXPECT_EQ(files.LastProgramFile(), path(QStringLiteral("saved/copy.nc")));
}

// "Load..." of the Line Check dialog: the chosen program file's lines become the reference;
// the program memory stays, and a missing file says so.
TEST_F(ProgramFileCommandsTest, AReferenceFileGivesItsLinesAndLeavesTheMemory) {
    write(QStringLiteral("ref.nc"), "%\nO0001\r\nG1 X1\r\n%");
    QString chosen = path(QStringLiteral("ref.nc"));
    files.setOpenChooser([&](const QString&, const QString&, const QString&) { return chosen; });
    QList<QStringList> given;
    EXPECT_EQ(files.LoadReferenceFile([&](const QStringList& lines) { given << lines; }), chosen);
    EXPECT_EQ(given, QList<QStringList>{QStringList({"%", "O0001", "G1 X1", "%"})});
    EXPECT_EQ(control.programMemory().lines(), QStringList({"OLD"}));

    chosen = path(QStringLiteral("none.nc"));
    MessageBoxDriver driver;
    files.LoadReferenceFile([&](const QStringList& lines) { given << lines; });
    ASSERT_EQ(driver.seen.size(), 1);
    EXPECT_EQ(driver.seen[0].title, QStringLiteral("File not found"));
    EXPECT_EQ(given.size(), 1);
}

TEST(ProgramFileFilters, FilterTextAndTheDialogsNameFilters) {
    const struct {
        const char* description;
        const char* extension;
        const char* text;
        QStringList nameFilters;
    } cases[] = {
        {"All", "*", "All Files (*.*)|*.*|All Files (*.*)|*.*", {"All Files (*)"}},
        {"NC",
         "nc",
         "NC Files (*.nc)|*.nc|All Files (*.*)|*.*",
         {"NC Files (*.nc)", "All Files (*)"}},
        {"", "nc", "All Files (*.*)|*.*", {"All Files (*)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = ProgramFileCommands::OpenFilterText(QString::fromLatin1(c.description),
                                                                 QString::fromLatin1(c.extension));
        EXPECT_EQ(text, QString::fromLatin1(c.text));
        EXPECT_EQ(ProgramFileCommands::NameFilters(text), c.nameFilters);
    }
    EXPECT_EQ(ProgramFileCommands::DefaultSuffix(QStringLiteral("*")), QString());
    EXPECT_EQ(ProgramFileCommands::DefaultSuffix(QStringLiteral("nc")), QStringLiteral("nc"));
}

TEST(ProgramFileNames, AFolderPartIsAPathSeparator) {
    EXPECT_TRUE(ProgramFileCommands::HasFolderPart(QStringLiteral("/home/op/a.nc")));
    EXPECT_TRUE(ProgramFileCommands::HasFolderPart(QStringLiteral("progs/a.nc")));
    EXPECT_FALSE(ProgramFileCommands::HasFolderPart(QStringLiteral("a.nc")));
    EXPECT_FALSE(ProgramFileCommands::HasFolderPart(QStringLiteral("C:a.nc")));
}
