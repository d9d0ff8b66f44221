#include "config/VersionInfo.h"

VersionInfo ProgramVersionInfo() {
    QMap<QString, QString> names;
#ifdef KAVRO_COMPANY_NAME
    names.insert(QStringLiteral("CompanyName"), QStringLiteral(KAVRO_COMPANY_NAME));
#endif
#ifdef KAVRO_FILE_DESCRIPTION
    names.insert(QStringLiteral("FileDescription"), QStringLiteral(KAVRO_FILE_DESCRIPTION));
#endif
#ifdef KAVRO_FILE_VERSION
    names.insert(QStringLiteral("FileVersion"), QStringLiteral(KAVRO_FILE_VERSION));
#endif
#ifdef KAVRO_LEGAL_COPYRIGHT
    names.insert(QStringLiteral("LegalCopyright"), QStringLiteral(KAVRO_LEGAL_COPYRIGHT));
#endif
#ifdef KAVRO_PRODUCT_NAME
    names.insert(QStringLiteral("ProductName"), QStringLiteral(KAVRO_PRODUCT_NAME));
#endif
#ifdef KAVRO_WEB_ADDRESS
    names.insert(QStringLiteral("Comments"), QStringLiteral(KAVRO_WEB_ADDRESS));
#endif
    VersionInfo info;
    if (!names.isEmpty())
        info.blocks.insert(QStringLiteral("0409") + QLatin1String(kVersionCodePage), names);
    return info;
}
