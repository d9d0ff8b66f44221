#include "config/AppIdentity.h"

#include "config/TEPInfoExe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

AppIdentity Identity;

namespace {

const char kCompany[] = "Norvane Software";
const char kProduct[] = "Kavro";
const char kMaker[] = "Norvane";

QString WithTrailingSlash(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

QString AppIdentity::MakerWebAddress() {
    return QStringLiteral("https://www.norvane-software.example");
}

QString AppIdentity::CopyrightNotice() {
    return QStringLiteral("\u00A9 2018 Norvane");
}

void ResetAppIdentity() {
    Identity = AppIdentity();
}

QString LoadAppIdentity() {
    return LoadAppIdentity(ProgramVersionInfo(),
                           QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                           ProgramFolder());
}

QString LoadAppIdentity(const VersionInfo& versionInfo, const QString& documentsFolder,
                        const QString& programFolder) {
    TEPInfoExe info(versionInfo);
    info.SetExeName(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    info.Execute();
    Identity.ProgramVersion = info.FileVersion();
    Identity.ProductTitle =
        info.ProductName().isEmpty() ? QStringLiteral("Kavro") : info.ProductName();
    Identity.WebAddress =
        info.Comments().isEmpty() ? AppIdentity::MakerWebAddress() : info.Comments();
    Identity.ShortVersion = Identity.ProgramVersion.left(3);
    return FindUserFilesPath(QLatin1String(kCompany), QLatin1String(kProduct),
                             QLatin1String(kMaker), documentsFolder, programFolder);
}

QString FindUserFilesPath(const QString& company, const QString& product, const QString& maker) {
    return FindUserFilesPath(company, product, maker,
                             QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                             ProgramFolder());
}

QString FindUserFilesPath(const QString& /*company*/, const QString& product, const QString& maker,
                          const QString& documentsFolder, const QString& programFolder) {
    const QString fallback = WithTrailingSlash(programFolder);
    if (documentsFolder.isEmpty())
        return fallback;
    const QString folder =
        WithTrailingSlash(documentsFolder) + maker + QLatin1Char('/') + product + QLatin1Char('/');
    return QFileInfo(folder).isDir() ? folder : fallback;
}

QString ProgramFolder() {
    return WithTrailingSlash(QCoreApplication::applicationDirPath());
}
