#include "runner/ProgramSave.h"

#include "text/FileNameCodec.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool WriteTo(OutputWriter& writer, const ReceivedProgramSource& source) {
    try {
        if (!writer.open())
            return false;
        WriteReceivedProgram(source.memory, source.linesReceived, source.unfinishedLine,
                             source.lineEnd,
                             [&writer](QByteArrayView piece) { return writer.write(piece); });
        return writer.commit();
    } catch (const std::bad_alloc&) {
        writer.fail(QString::fromLocal8Bit(std::strerror(ENOMEM)));
    }
    return false;
}

// A folder made (with its parents, for this user only) when missing; false when it cannot be.
bool MakeFolder(const QString& path) {
    const QByteArray name = FileNameCodec::encode(path);
    for (qsizetype slash = name.indexOf('/', 1); slash >= 0; slash = name.indexOf('/', slash + 1))
        ::mkdir(name.left(slash).constData(), 0700);
    ::mkdir(name.constData(), 0700);
    struct stat info {};
    return ::stat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ::access(name.constData(), W_OK | X_OK) == 0;
}

// A name of the fallback folder that no file has yet: "<name>-<yyyyMMdd-hhmmss>[-n].nc".
QString FreeName(const QString& folder, const QString& name) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString base = name;
    base.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (base.isEmpty() || base == QLatin1String("-"))
        base = QStringLiteral("program");
    base = base.left(120);
    for (int n = 1;; ++n) {
        const QString file =
            QStringLiteral("%1/%2-%3%4.nc")
                .arg(folder, base, stamp, n == 1 ? QString() : QStringLiteral("-%1").arg(n));
        struct stat info {};
        if (::lstat(FileNameCodec::encode(file).constData(), &info) != 0)
            return file;
    }
}

} // namespace

QString FallbackFolder() {
    const QString state = FileNameCodec::decode(qgetenv("XDG_STATE_HOME"));
    if (state.startsWith(QLatin1Char('/')) &&
        MakeFolder(QDir::cleanPath(state + QStringLiteral("/kavro"))))
        return QDir::cleanPath(state + QStringLiteral("/kavro"));
    const QString home = FileNameCodec::decode(qgetenv("HOME"));
    if (home.startsWith(QLatin1Char('/')) &&
        MakeFolder(QDir::cleanPath(home + QStringLiteral("/.local/state/kavro"))))
        return QDir::cleanPath(home + QStringLiteral("/.local/state/kavro"));
    return QDir::tempPath();
}

ProgramSave SaveReceivedProgram(const OutputPath& destination, const ReceivedProgramSource& source,
                                const QString& fallbackName,
                                OutputWriter::StreamWrite standardOutput,
                                AtomicFileWriter::Links links) {
    ProgramSave save;
    {
        OutputWriter writer(destination, std::move(standardOutput), links);
        if (WriteTo(writer, source)) {
            save.written = true;
            return save;
        }
        save.problem = writer.errorText();
    }
    try {
        const QString file = FreeName(FallbackFolder(), QFileInfo(fallbackName).fileName());
        OutputWriter fallback(OutputPath::examine(file));
        if (WriteTo(fallback, source))
            save.fallbackFile = file;
        else
            save.fallbackProblem = fallback.errorText();
    } catch (const std::bad_alloc&) {
        save.fallbackProblem = QString::fromLocal8Bit(std::strerror(ENOMEM));
    }
    return save;
}
