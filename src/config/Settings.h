#pragma once

#include "engine/ControlSettings.h"

#include <QString>
#include <QStringList>
#include <optional>

class IniFile;

// The settings file: kavro.ini in the user files folder, one section "Kavro". Read once at
// start-up and written once by POWER OFF. The texts of the file are mapped to the settings value
// here and nowhere else in the core.
inline constexpr char kSettingsFileName[] = "kavro.ini";
inline constexpr char kSettingsSection[] = "Kavro";

// A value of the settings file that is not allowed, or a key that comes twice.
struct SettingsProblem {
    QString key;     // as the program spells it (a repeated key: as its first line does)
    QString message; // "'-5' is not allowed; allowed: a whole number from 1 to 1048576"
};

// What the file holds.
struct StoredSettings {
    // A text that names no entry of its list selects none (Unset / nullopt), also an empty
    // one; a missing key gives the default. "Use Check Lines" is always off after loading.
    ControlSettings control;
    // The stored port: the port list entry written by POWER OFF ("7= ( /tmp/ttyV0 )"), or a
    // number typed by hand ("3"); "1" when the key is missing.
    QString commPort = QStringLiteral("1");
    // What was wrong in the section, each with what was taken instead ("...; 1024 is used"): a
    // value of MaxProgramMB or OverrunLimit that is no whole number or outside its range (the
    // default is used), a FormatType or flag that is no whole number (0 is used), a text that
    // names no entry of its list (none is selected; an empty one is no problem: POWER OFF writes
    // it for a list without a selection), a key that comes twice (its first line is used).
    // Nothing is refused: the file goes on working as it did, and the program tells the
    // operator (the window at start-up, kavro-cli on standard error).
    QList<SettingsProblem> problems;
};

// userFilesPath (ending with "/") followed by kavro.ini.
QString SettingsFilePath(const QString& userFilesPath);

// section: kavro.ini's own by default; another file may hold the same keys in sections of its
// own (kavro-cli's shop, one section per machine).
StoredSettings LoadSettings(const IniFile& file,
                            const QString& section = QLatin1String(kSettingsSection));

// The keys LoadSettings reads, as they are spelt when written (names match regardless of case).
QStringList SettingsKeys();

// The settings keys of a section that are not as a file must have them where nothing may be
// taken instead (kavro-cli's shop file), in the order of SettingsKeys(): a key that comes twice,
// a text outside its list (an empty one too), FormatType other than 0, 1 or 2, a flag other than
// 0 or 1, MaxProgramMB or OverrunLimit outside its range. CommPort is not checked.
QList<SettingsProblem> StrictSettingsProblems(const IniFile& file, const QString& section);

// The ranges of the whole-number keys.
inline constexpr int kLowestMaxProgramMB = 1;
inline constexpr int kHighestMaxProgramMB = 1048576; // 1 TiB
inline constexpr int kHighestOverrunLimit = 1000000;

// The port number a stored CommPort text names; nothing when its number part is no whole number.
std::optional<int> StoredPortNumber(const QString& commPort);

// Writes every setting, in a fixed order; CommPort only when portEntry holds the port list's
// selected entry (without one, the stored port stays as it was). Stops at the first key that
// cannot be written; the keys written before it keep their new values. Returns the empty text on
// success, otherwise the error to report: "Unable to write to <full file name>".
[[nodiscard]] QString SaveSettings(const ControlSettings& settings,
                                   const std::optional<QString>& portEntry, IniFile& file);
