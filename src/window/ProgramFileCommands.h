#pragma once

#include "tape/ProgramFile.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class ControlEngine;

// Loading program files into the program memory (by name from the load-file box or through the
// open dialog) and saving the program memory (the program view's "Save"), and loading a program
// file as the line check's reference text. Program files live in the user files folder unless
// the operator names another folder. A name that names nothing shows "File not found"; a folder,
// a FIFO or a device says what it is; a file that cannot be read or written shows the message
// box with the name and the system's reason, and nothing else changes. A file whose text stops
// at a NUL byte early on while more bytes follow (a binary file, most likely) is loaded up to the
// NUL after a message box saying so.
//
// The dialogs start where the operator last was: the open dialog in the folder of the last file
// loaded or saved, the save dialog in the folder of the last program file loaded or saved with
// its name filled in; before any, both in the user files folder.
class ProgramFileCommands {
public:
    // The open dialog: gets the filter text ("All Files (*.*)|*.*" form), the default extension
    // and the initial folder; returns the chosen full name, or an empty text when cancelled.
    using OpenChooser = std::function<QString(
        const QString& filterText, const QString& defaultExtension, const QString& initialFolder)>;
    // The save dialog: gets the initial folder (ending with "/") and the name to fill in (may be
    // empty); returns the chosen full name, or an empty text when cancelled.
    using SaveChooser =
        std::function<QString(const QString& initialFolder, const QString& initialName)>;

    static constexpr const char* kNotFoundTitle = "File not found";
    static constexpr const char* kReadFailedTitle = "Cannot read file";
    static constexpr const char* kWriteFailedTitle = "Cannot save file";
    static constexpr const char* kStopsEarlyTitle = "Text stops at a NUL byte";
    // A NUL within this many bytes from the start, with more bytes after it, is worth a word.
    static constexpr qsizetype kNulNoticeBytes = 1024;

    // dialogParent: the window the dialogs and message boxes are centred on and block.
    // userFilesPath ends with a path separator.
    ProgramFileCommands(ControlEngine& engine, QWidget* dialogParent, QString userFilesPath);

    void setOpenChooser(OpenChooser chooser) { m_openChooser = std::move(chooser); }
    void setSaveChooser(SaveChooser chooser) { m_saveChooser = std::move(chooser); }
    // Where a load or save that worked is confirmed: "Loaded get.nc: 12 lines".
    using Confirmation = std::function<void(const QString& text)>;
    void setConfirmation(Confirmation confirm) { m_confirm = std::move(confirm); }

    // Loads the file into the program memory (an empty file gives one empty line) and makes line
    // 0 the active line; remembers the file's encoding for saving.
    void LoadProgramFile(const QString& name);
    // The load-file box's text: a name without a folder part is a name in the user files folder.
    void loadFromLoadFileBox(const QString& text);
    // Shows the open dialog; returns the chosen full name or an empty text.
    QString SelectOpenFile(const QString& description, const QString& extension);
    // The open key: lets the operator choose a file; showChosenName (the window setting the
    // load-file box's text without running its change event) gets the name, then the file is
    // loaded, once. Returns the chosen name, empty when cancelled.
    QString chooseAndLoadFile(const std::function<void(const QString&)>& showChosenName = {});
    // The program view's "Save": asks for a name, then SaveProgramFileAs.
    void SaveProgramFile();
    // "Load..." of the Line Check dialog: lets the operator choose a program file and, when it
    // can be read, gives its lines to useLines. Returns the chosen name, empty when cancelled.
    QString LoadReferenceFile(const std::function<void(const QStringList&)>& useLines);
    // Writes the program memory to name (trailing characters below 33 trimmed, in the encoding
    // of the last loaded file, CR LF) by a temporary file renamed over the target; on success
    // the trimmed lines replace those in the memory. Returns false (after the message box) when
    // the file cannot be written; the memory and any file that was there stay as they were.
    bool SaveProgramFileAs(const QString& name);

    // The encoding the next save writes: that of the last loaded file, Latin-1 before any load.
    ProgramEncoding SaveEncoding() const { return m_encoding; }
    const QString& UserFilesPath() const { return m_userFilesPath; }
    // The last program file loaded or saved (full name); empty before any.
    const QString& LastProgramFile() const { return m_lastProgramFile; }
    // Where the open dialog starts: the folder of the last file loaded or saved, else the user
    // files folder; ends with "/".
    QString OpenDialogFolder() const;
    // Where the save dialog starts and the name it fills in.
    QString SaveDialogFolder() const;
    QString SaveDialogName() const;

    // The message for a text that stops at a NUL byte: "stops at a NUL byte at offset 4 of
    // 142,144 bytes: is it a program file?"; empty when the NUL is not worth a word.
    static QString NulNotice(const ProgramText& text);

    // A name has a folder part when it holds a path separator.
    static bool HasFolderPart(const QString& name);
    // The open dialog's filter: pairs of shown text and pattern, all parts joined by "|".
    static QString OpenFilterText(const QString& description, const QString& extension);
    // The filter text as the file dialog's name filters: "*.*" means every file, identical
    // entries are offered once.
    static QStringList NameFilters(const QString& filterText);
    // The default suffix given to the dialog: none for a wildcard extension.
    static QString DefaultSuffix(const QString& extension);

private:
    QString chooseOpenFile(const QString& filterText, const QString& defaultExtension,
                           const QString& initialFolder) const;
    QString chooseSaveFile(const QString& initialFolder, const QString& initialName) const;
    void showFailure(const QString& title, const QString& name, const QString& reason) const;
    // Reads a program file as loading does, with its messages; false when nothing was read.
    bool readForLoading(const QString& name, ProgramText* text) const;
    void rememberFile(const QString& name);
    void confirm(const QString& done, const QString& name, qsizetype lines) const;

    ControlEngine& m_engine;
    QPointer<QWidget> m_dialogParent;
    QString m_userFilesPath;
    ProgramEncoding m_encoding = ProgramEncoding::Latin1;
    QString m_lastProgramFile;
    QString m_lastFolder; // of any file loaded or saved, the reference text's included
    OpenChooser m_openChooser;
    SaveChooser m_saveChooser;
    Confirmation m_confirm;
};
