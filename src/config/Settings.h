#pragma once

#include <QString>

class IniFile;
class Panel;

// The settings file: kavro.ini in the user files folder, one section "Kavro". Read once at
// start-up straight into the panel's controls and written once by POWER OFF.
inline constexpr char kSettingsFileName[] = "kavro.ini";
inline constexpr char kSettingsSection[] = "Kavro";

// userFilesPath (ending with "/") followed by kavro.ini.
QString SettingsFilePath(const QString& userFilesPath);

// Sets the panel's lists and check boxes and Transfer.FormatType from the file; a missing file or
// key gives the defaults. Needs the port list filled. "Use Check Lines" always ends unticked.
void LoadSettings(Panel& panel, const IniFile& file);

// Writes every setting of the panel, one write per key in a fixed order, and stops at the first
// write that fails. Returns the empty text on success, otherwise the error to report:
// "Unable to write to <full file name>".
[[nodiscard]] QString SaveSettings(const Panel& panel, IniFile& file);
