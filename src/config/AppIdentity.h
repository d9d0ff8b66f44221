#pragma once

#include <QString>

// Who the program is, as the About box and the command-line tools show it: the values the build
// defines. Read once at start-up and passed to whoever shows them.
struct AppIdentity {
    QString ProgramVersion;  // "1.0.0.2"
    QString ShortVersion;    // the first three characters of ProgramVersion ("1.0")
    QString ProductTitle;    // "Kavro"
    QString FileDescription; // "Kavro Control": the About box's title
    QString CompanyName;     // "Norvane Software"
    QString Copyright;       // the copyright notice
    QString WebAddress;      // the maker's web address
};

// The identity the build defines.
AppIdentity LoadAppIdentity();

// The folder of the settings file, the help file and the program files, ending with "/": the
// user's documents folder followed by maker/product/ when that folder exists, else the program's
// folder or the user's config folder, as UserFilesFolder chooses (which makes the config folder
// when it chooses that). (company names the maker in full and is not part of the path.)
QString FindUserFilesPath(const QString& company, const QString& product, const QString& maker);
// Kavro's own folder: FindUserFilesPath with its company, product and maker.
QString KavroUserFilesPath();

// The folder of the program file, ending with "/".
QString ProgramFolder();
