#include "config/Settings.h"

#include "device/PortNumberText.h"
#include "text/IniFile.h"

#include <QFileInfo>

namespace {

const char kCommPortKey[] = "CommPort";
const char kFormatTypeKey[] = "FormatType";
const char kOverrunLimitKey[] = "OverrunLimit";
const char kPunchIgnoresHostKey[] = "PunchIgnoresHost";

QString Section() {
    return QLatin1String(kSettingsSection);
}

QString Read(const IniFile& file, const char* key, const char* defaultText) {
    return file.ReadString(Section(), QLatin1String(key), QLatin1String(defaultText));
}

bool ReadBool(const IniFile& file, const char* key) {
    return file.ReadBool(Section(), QLatin1String(key), false);
}

} // namespace

QString SettingsFilePath(const QString& userFilesPath) {
    return userFilesPath + QLatin1String(kSettingsFileName);
}

StoredSettings LoadSettings(const IniFile& file) {
    StoredSettings stored;
    ControlSettings& s = stored.control;
    s.baudRate = SettingsText::toBaudRate(Read(file, "BaudRate", "1200"));
    s.handshake = SettingsText::toHandshake(Read(file, "Handshake", "Xon/Xoff"));
    s.dataBits = SettingsText::toDataBits(Read(file, "DataBits", "7"));
    s.parity = SettingsText::toParity(Read(file, "Parity", "Even"));
    s.stopBits = SettingsText::toStopBits(Read(file, "StopBits", "2"));
    s.endCharacter = SettingsText::toEndCharacter(Read(file, "EndChar", "#20"));
    stored.commPort = Read(file, kCommPortKey, "1");
    s.formatType = file.ReadInteger(Section(), QLatin1String(kFormatTypeKey), 0);
    s.ctsAlways = ReadBool(file, "CTSAlways");
    s.dtrAlways = ReadBool(file, "DTRAlways");
    s.secondPercent = ReadBool(file, "SecondPercent");
    s.checkLines = false;
    // Not a panel setting: read, never written (the file keeps what the operator put there).
    const int maxProgramMB = file.ReadInteger(Section(), QStringLiteral("MaxProgramMB"),
                                              int(ControlSettings::kDefaultMaxProgramMB));
    if (maxProgramMB > 0)
        s.maxProgramBytes = qint64(maxProgramMB) * ControlSettings::kMegabyte;
    s.overrunLimit = qMax(0, file.ReadInteger(Section(), QLatin1String(kOverrunLimitKey),
                                              ControlSettings{}.overrunLimit));
    s.punchIgnoresHost = ReadBool(file, kPunchIgnoresHostKey);
    return stored;
}

std::optional<int> StoredPortNumber(const QString& commPort) {
    return PortNumberFromText(commPort);
}

// Three keys are written in another letter case than they are read; names match regardless.
QString SaveSettings(const ControlSettings& s, const std::optional<QString>& portEntry,
                     IniFile& file) {
    QList<std::pair<QString, QString>> keys = {
        {QStringLiteral("BaudRate"), SettingsText::number(s.baudRate)},
        {QStringLiteral("Handshake"), SettingsText::handshake(s.handshake)},
        {QStringLiteral("Databits"), SettingsText::number(s.dataBits)},
        {QStringLiteral("Parity"), SettingsText::parity(s.parity)},
        {QStringLiteral("stopbits"), SettingsText::number(s.stopBits)},
        {QStringLiteral("endchar"), SettingsText::endCharacter(s.endCharacter)},
    };
    if (portEntry)
        keys.append({QLatin1String(kCommPortKey), *portEntry});
    keys.append({QLatin1String(kFormatTypeKey), QString::number(s.formatType)});
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    keys.append({QStringLiteral("CTSAlways"), flag(s.ctsAlways)});
    keys.append({QStringLiteral("DTRAlways"), flag(s.dtrAlways)});
    keys.append({QStringLiteral("SecondPercent"), flag(s.secondPercent)});
    keys.append({QStringLiteral("CheckLines"), flag(s.checkLines)});
    keys.append({QLatin1String(kOverrunLimitKey), QString::number(s.overrunLimit)});
    keys.append({QLatin1String(kPunchIgnoresHostKey), flag(s.punchIgnoresHost)});

    // All keys in one replacement of the file; when that fails, the keys before the one that
    // failed keep their new values.
    if (!file.WriteStrings(Section(), keys))
        return QStringLiteral("Unable to write to %1").arg(QFileInfo(file.path()).absoluteFilePath());
    return {};
}
