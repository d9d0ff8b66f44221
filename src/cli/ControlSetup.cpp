#include "cli/ControlSetup.h"

#include "config/Settings.h"
#include "device/naming/PortNames.h"
#include "text/IniFile.h"
#include "text/LocalFile.h"

ControlSettings WithOverrides(ControlSettings s, const CliSettingOverrides& o) {
    if (o.baudRate)
        s.baudRate = o.baudRate;
    if (o.dataBits)
        s.dataBits = o.dataBits;
    if (o.parity)
        s.parity = *o.parity;
    if (o.stopBits)
        s.stopBits = o.stopBits;
    if (o.handshake)
        s.handshake = *o.handshake;
    if (o.formatType)
        s.formatType = *o.formatType;
    if (o.endCharacter)
        s.endCharacter = *o.endCharacter;
    s.dripFeed = s.dripFeed || o.dripFeed;
    s.fastDripFeed = s.fastDripFeed || o.fastDripFeed;
    s.dtrAlways = s.dtrAlways || o.dtrAlways;
    s.ctsAlways = s.ctsAlways || o.rtsAlways;
    s.secondPercent = s.secondPercent || o.secondPercent;
    s.emulateLineRate = s.emulateLineRate || o.emulateLineRate;
    if (o.control)
        s.control = *o.control;
    return s;
}

QStringList SettingsWarnings(const QString& settingsFile, const QString& section,
                             const QList<SettingsProblem>& problems) {
    QStringList warnings;
    for (const SettingsProblem& problem : problems)
        warnings.append(QStringLiteral("%1 [%2] %3: %4")
                            .arg(settingsFile, section, problem.key, problem.message));
    return warnings;
}

std::optional<PortChoice> ResolvePortText(const QString& text, const QString& settingsFile) {
    return ParsePortName(text, ConfiguredPorts(settingsFile));
}

QString PortDevicePath(const PortChoice& port, const QString& settingsFile) {
    if (!port.path.isEmpty())
        return port.path;
    return DevicePathForPort(port.number, ConfiguredPorts(settingsFile));
}

std::optional<ControlSetup> ResolveControlSetup(const CliOptions& options,
                                                const std::function<QString()>& userFilesPath,
                                                QString* error) {
    ControlSetup setup;
    setup.settingsFile =
        options.settingsFile.isEmpty() ? SettingsFilePath(userFilesPath()) : options.settingsFile;
    // A file named on the command line must be there; the default one may be missing (the
    // window then starts with its defaults as well).
    if (!options.settingsFile.isEmpty() && !LocalFile::isFile(options.settingsFile)) {
        *error = QStringLiteral("--ini: %1 is no file").arg(options.settingsFile);
        return std::nullopt;
    }
    const StoredSettings stored = LoadSettings(IniFile(setup.settingsFile));
    setup.settings = WithOverrides(stored.control, options.settings);
    setup.warnings =
        SettingsWarnings(setup.settingsFile, QLatin1String(kSettingsSection), stored.problems);

    if (!options.port.isEmpty()) {
        const std::optional<PortChoice> port = ResolvePortText(options.port, setup.settingsFile);
        if (!port) {
            *error =
                QStringLiteral("--port: '%1' is not allowed; allowed: a number from 1 to "
                               "255, COMn, a device path, tcp-listen:[ADDR:]PORT, tcp:HOST:PORT or "
                               "rfc2217-listen:[ADDR:]PORT")
                    .arg(options.port);
            return std::nullopt;
        }
        setup.port = *port;
    } else {
        const std::optional<int> n = StoredPortNumber(stored.commPort);
        if (!n || *n < 1 || *n > 255) {
            *error = QStringLiteral("%1 names no port (CommPort=%2); give --port")
                         .arg(setup.settingsFile, stored.commPort);
            return std::nullopt;
        }
        setup.port = PortChoice{*n, QString()};
    }
    return setup;
}
