#include "config/AppIdentity.h"

#include "config/KavroVersion.h"
#include "config/UserFilesFolder.h"

#include <QCoreApplication>

namespace {

const char kCompany[] = "Norvane Software";
const char kProduct[] = "Kavro";
const char kMaker[] = "Norvane";

QString WithTrailingSlash(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

AppIdentity LoadAppIdentity() {
    AppIdentity identity;
    identity.ProgramVersion = QString::fromUtf8(KavroVersion::kVersion);
    identity.ShortVersion = identity.ProgramVersion.left(3);
    identity.ProductTitle = QString::fromUtf8(KavroVersion::kProductName);
    identity.FileDescription = QString::fromUtf8(KavroVersion::kFileDescription);
    identity.CompanyName = QString::fromUtf8(KavroVersion::kCompanyName);
    identity.Copyright = QString::fromUtf8(KavroVersion::kCopyright);
    identity.WebAddress = QString::fromUtf8(KavroVersion::kWebAddress);
    return identity;
}

QString FindUserFilesPath(const QString& /*company*/, const QString& product,
                          const QString& maker) {
    return UserFilesFolder::prepare(maker, product, UserFilesFolder::systemLocations());
}

QString KavroUserFilesPath() {
    return FindUserFilesPath(QLatin1String(kCompany), QLatin1String(kProduct),
                             QLatin1String(kMaker));
}

QString ProgramFolder() {
    return WithTrailingSlash(QCoreApplication::applicationDirPath());
}
