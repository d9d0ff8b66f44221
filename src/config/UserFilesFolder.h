#pragma once

#include <QString>

// Where the program keeps kavro.ini and looks for program files: the user files folder.
//
// 1. <documents>/<maker>/<product>/ when that folder exists (the user made it);
// 2. else the program's own folder when kavro.ini is there already and this user may replace it
//    there (a stored file keeps working);
// 3. else the program's own folder when it is the user's: this user may write it and it is not
//    root's (a build tree, a copy in a folder of one's own). A folder of root's, such as
//    /usr/bin, is the system's even for root, and never gets a new kavro.ini;
// 4. else <config>/<product in lower case>/, where config is $XDG_CONFIG_HOME or ~/.config. It is
//    made on first use with mode 0700 (as is config, if missing), and when a kavro.ini stands
//    next to the program that this user cannot replace, it gets a copy of that file (the
//    settings and [Ports] carry over; the old file stays as it is).
// Without a config folder (no home), the program's folder is all there is.
class UserFilesFolder {
public:
    enum class Place { Documents, Program, Config };

    // What the places hold, as far as the choice goes.
    struct Facts {
        bool documentsFolderExists = false; // <documents>/<maker>/<product>/ is a folder
        bool programHasSettings = false;    // kavro.ini stands next to the program
        bool programFolderWritable = false; // this user may create and replace files there
        bool programFolderIsRoots = false;  // root owns it: the system's
        bool configAvailable = true;        // there is a config folder to use
    };

    // The folders looked at; each may be empty (none), with or without a trailing '/'.
    struct Locations {
        QString documentsFolder; // the user's documents folder
        QString programFolder;   // the folder of the program file
        QString configFolder;    // $XDG_CONFIG_HOME, else ~/.config
    };

    static Place choose(const Facts& facts);

    // The facts of these locations, as this user finds them now.
    static Facts inspect(const QString& maker, const QString& product, const Locations& where);

    // Chooses the folder by the facts found now and, where it is the config folder, prepares it
    // (see above). Returns it ending with "/".
    static QString prepare(const QString& maker, const QString& product, const Locations& where);
    // The same with the facts given.
    static QString prepare(const QString& maker, const QString& product, const Locations& where,
                           const Facts& facts);

    // The locations of this user and program: the documents folder, the program's folder, and
    // $XDG_CONFIG_HOME (when absolute) or $HOME/.config.
    static Locations systemLocations();
};
