#include "config/UserFilesFolder.h"

#include "config/Settings.h"
#include "text/AtomicFileWrite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kConfigFolderMode = 0700;

QString WithTrailingSlash(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QString DocumentsUserFolder(const QString& documents, const QString& maker,
                            const QString& product) {
    if (documents.isEmpty())
        return QString();
    return WithTrailingSlash(documents) + maker + QLatin1Char('/') + product + QLatin1Char('/');
}

QString ConfigUserFolder(const QString& config, const QString& product) {
    if (config.isEmpty())
        return QString();
    return WithTrailingSlash(config) + product.toLower() + QLatin1Char('/');
}

bool MayWriteIn(const QString& folder) {
    return !folder.isEmpty() && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

// Makes folder and any missing parent with kConfigFolderMode (less nothing: the mode is set as
// given, as XDG asks for the folders it names).
bool MakeFolder(const QString& folder) {
    if (QFileInfo(folder).isDir())
        return true;
    const QString parent = QFileInfo(QDir::cleanPath(folder)).path();
    if (parent != folder && !MakeFolder(parent))
        return false;
    const QByteArray name = QFile::encodeName(QDir::cleanPath(folder));
    if (::mkdir(name.constData(), kConfigFolderMode) != 0)
        return QFileInfo(folder).isDir();
    ::chmod(name.constData(), kConfigFolderMode);
    return true;
}

} // namespace

UserFilesFolder::Place UserFilesFolder::choose(const Facts& facts) {
    if (facts.documentsFolderExists)
        return Place::Documents;
    if (facts.programHasSettings && facts.programFolderWritable)
        return Place::Program;
    if (facts.programFolderWritable && !facts.programFolderIsRoots)
        return Place::Program;
    return facts.configAvailable ? Place::Config : Place::Program;
}

UserFilesFolder::Facts UserFilesFolder::inspect(const QString& maker, const QString& product,
                                                const Locations& where) {
    Facts facts;
    const QString documents = DocumentsUserFolder(where.documentsFolder, maker, product);
    facts.documentsFolderExists = !documents.isEmpty() && QFileInfo(documents).isDir();
    const QString program = WithTrailingSlash(where.programFolder);
    facts.programHasSettings = QFileInfo::exists(SettingsFilePath(program));
    facts.programFolderWritable = MayWriteIn(program);
    facts.programFolderIsRoots = QFileInfo(program).ownerId() == 0;
    facts.configAvailable = !where.configFolder.isEmpty();
    return facts;
}

QString UserFilesFolder::prepare(const QString& maker, const QString& product,
                                 const Locations& where) {
    return prepare(maker, product, where, inspect(maker, product, where));
}

QString UserFilesFolder::prepare(const QString& maker, const QString& product,
                                 const Locations& where, const Facts& facts) {
    const QString program = WithTrailingSlash(where.programFolder);
    switch (choose(facts)) {
    case Place::Documents:
        return DocumentsUserFolder(where.documentsFolder, maker, product);
    case Place::Program:
        return program;
    case Place::Config:
        break;
    }
    const QString folder = ConfigUserFolder(where.configFolder, product);
    // A folder that cannot be made is still the place: saving the settings there then says so.
    if (!MakeFolder(folder))
        return folder;
    const QString settings = SettingsFilePath(folder);
    if (facts.programHasSettings && !QFileInfo::exists(settings)) {
        QFile stored(SettingsFilePath(program));
        if (stored.open(QIODevice::ReadOnly))
            WriteFileAtomically(settings, stored.readAll(), nullptr);
    }
    return folder;
}

UserFilesFolder::Locations UserFilesFolder::systemLocations() {
    Locations where;
    where.documentsFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    where.programFolder = QCoreApplication::applicationDirPath();
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (QDir::isAbsolutePath(xdg)) {
        where.configFolder = xdg;
    } else {
        const QString home = qEnvironmentVariable("HOME");
        if (QDir::isAbsolutePath(home))
            where.configFolder = WithTrailingSlash(home) + QStringLiteral(".config");
    }
    return where;
}
