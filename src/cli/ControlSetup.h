#pragma once

#include "cli/CliOptions.h"
#include "config/Settings.h"
#include "device/naming/PortName.h"
#include "engine/ControlSettings.h"

#include <QString>
#include <functional>
#include <optional>

// The control a command line asks for: the settings file's values with the command line's on
// top, and the port to open. kavro.ini is found as the window finds it (the user files folder),
// unless --ini names another file.
struct ControlSetup {
    ControlSettings settings;
    PortChoice port;
    QString settingsFile; // the file the defaults came from (it may not exist)
    // What was wrong in the settings file and what was taken instead, one line each, to be
    // shown as warnings ("kavro.ini [Kavro] MaxProgramMB: '-5' is not allowed; allowed: a whole
    // number from 1 to 1048576; 1024 is used"). See SettingsWarnings().
    QStringList warnings;
};

// The settings file's problems as warnings: "<file> [<section>] <key>: <message>".
QStringList SettingsWarnings(const QString& settingsFile, const QString& section,
                             const QList<SettingsProblem>& problems);

// On a usage error (a --port that names no port, an --ini file that does not exist, a stored
// port that is no number) nothing, with error set to the message.
// userFilesPath is asked only when no --ini names the settings file (finding the folder may
// create it).
std::optional<ControlSetup> ResolveControlSetup(const CliOptions& options,
                                                const std::function<QString()>& userFilesPath,
                                                QString* error);

// The port a text names as --port takes it ("7", "COM7", a device path), with the [Ports]
// section of settingsFile; nothing when it names none. The shop's Port= goes the same way.
std::optional<PortChoice> ResolvePortText(const QString& text, const QString& settingsFile);

// The device path a port opens: its own path, or the one its COM number has.
QString PortDevicePath(const PortChoice& port, const QString& settingsFile);

// The settings with the command line's values on top.
ControlSettings WithOverrides(ControlSettings settings, const CliSettingOverrides& overrides);
