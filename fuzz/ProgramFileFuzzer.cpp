// Fuzzes the program file loader and the streaming saver with any file. Checks that load, save
// and load again is stable: the lines come back as loaded but trimmed (trailing characters
// below 33), in the same encoding; the saved bytes are what the whole-file encoder makes; and a
// second save writes exactly the same bytes.

#include "tape/ProgramFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// A file of this process's own in memory-backed /dev/shm where there is one (saves flush to
// disk), else in the temporary folder.
QString ScratchPath() {
    const QString folder =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return folder + QStringLiteral("/kavro-fuzz-%1.nc").arg(::getpid());
}

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = ScratchPath();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const ProgramText loaded = DecodeProgramFile(bytes);

    QString error;
    Check(WriteProgramFile(path, loaded.lines, loaded.encoding, &error), "save succeeds");
    const QByteArray saved = FileBytes(path);
    Check(saved == EncodeProgramFile(loaded.lines, loaded.encoding),
          "streamed save equals the whole-file encoding");

    ProgramText reloaded;
    Check(ReadProgramFile(path, &reloaded, &error), "saved file loads");
    Check(reloaded.encoding == loaded.encoding, "encoding kept");
    Check(reloaded.lines == TrimProgramLines(loaded.lines), "lines come back trimmed");

    Check(WriteProgramFile(path, reloaded.lines, reloaded.encoding, &error), "second save");
    Check(FileBytes(path) == saved, "second save writes the same bytes");
    QFile::remove(path);
    return 0;
}
