#pragma once

#include "config/VersionInfo.h"

#include <QString>

// Who the program is, as the About box and the window menu show it. LoadAppIdentity sets these
// once at start-up; afterwards they are only read.
struct AppIdentity {
    QString ProgramVersion = QStringLiteral("1.0.0.0");
    QString ShortVersion; // the first three characters of ProgramVersion ("1.0")
    QString ProductTitle = QStringLiteral("Kavro");
    QString WebAddress = MakerWebAddress();

    static QString MakerWebAddress();
    static QString CopyrightNotice();
};

// The one record of the process.
extern AppIdentity Identity;

// Puts every identity value back to its start value (between tests).
void ResetAppIdentity();

// Reads the program's version information into Identity and returns the user files folder.
QString LoadAppIdentity();
// The same with the version information and the two folders of FindUserFilesPath given.
QString LoadAppIdentity(const VersionInfo& versionInfo, const QString& documentsFolder,
                        const QString& programFolder);

// The folder of the settings file, the help file and the program files, ending with "/": the
// user's documents folder followed by maker/product/ when that folder exists, else the folder of
// the program file. Creates nothing. (company names the maker in full and is not part of the
// path.)
QString FindUserFilesPath(const QString& company, const QString& product, const QString& maker);
// The same with the documents folder (empty: none) and the program's folder given.
QString FindUserFilesPath(const QString& company, const QString& product, const QString& maker,
                          const QString& documentsFolder, const QString& programFolder);

// The folder of the program file, ending with "/".
QString ProgramFolder();
