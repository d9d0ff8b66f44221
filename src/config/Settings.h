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

// What the file holds.
struct StoredSettings {
    // A text that names no entry of its list selects none (Unset / nullopt), also an empty
    // one; a missing key gives the default. "Use Check Lines" is always off after loading.
    ControlSettings control;
    // The stored port: the port list entry written by POWER OFF ("7= ( /tmp/ttyV0 )"), or a
    // number typed by hand ("3"); "1" when the key is missing.
    QString commPort = QStringLiteral("1");
};

// userFilesPath (ending with "/") followed by kavro.ini.
QString SettingsFilePath(const QString& userFilesPath);

// section: kavro.ini's own by default; another file may hold the same keys in sections of its
// own (kavro-cli's shop, one section per machine).
StoredSettings LoadSettings(const IniFile& file,
                            const QString& section = QLatin1String(kSettingsSection));

// The keys LoadSettings reads, as they are spelt when written (names match regardless of case).
QStringList SettingsKeys();

// The port number a stored CommPort text names; nothing when its number part is no whole number.
std::optional<int> StoredPortNumber(const QString& commPort);

// Writes every setting, in a fixed order; CommPort only when portEntry holds the port list's
// selected entry (without one, the stored port stays as it was). Stops at the first key that
// cannot be written; the keys written before it keep their new values. Returns the empty text on
// success, otherwise the error to report: "Unable to write to <full file name>".
[[nodiscard]] QString SaveSettings(const ControlSettings& settings,
                                   const std::optional<QString>& portEntry, IniFile& file);
