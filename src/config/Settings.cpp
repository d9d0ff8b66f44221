#include "config/Settings.h"

#include "device/naming/PortNumberText.h"
#include "text/IniFile.h"

#include <QFileInfo>

namespace {

const char kCommPortKey[] = "CommPort";
const char kFormatTypeKey[] = "FormatType";
const char kOverrunLimitKey[] = "OverrunLimit";
const char kPunchIgnoresHostKey[] = "PunchIgnoresHost";
const char kEmulateLineRateKey[] = "EmulateLineRate";

const char kMaxProgramMBKey[] = "MaxProgramMB";
const char kControlKey[] = "Control";

QString Section() {
    return QLatin1String(kSettingsSection);
}

// One section of a settings file, read key by key.
struct SectionReader {
    const IniFile& file;
    const QString& section;

    QString text(const char* key, const char* defaultText) const {
        return file.ReadString(section, QLatin1String(key), QLatin1String(defaultText));
    }
    bool flag(const char* key, bool defaultValue = false) const {
        return file.ReadBool(section, QLatin1String(key), defaultValue);
    }
    bool has(const char* key) const { return file.KeyExists(section, QLatin1String(key)); }
    int number(const char* key, int defaultValue) const {
        return file.ReadInteger(section, QLatin1String(key), defaultValue);
    }
};

// The keys only a control family reads (docs/controls.md); read, never written.
DialectOptions LoadDialectOptions(const SectionReader& in) {
    DialectOptions d;
    d.tvCheck = in.flag("TvCheck");
    d.eobLfCrCr = in.text("EobOutput", "LF")
                      .trimmed()
                      .compare(QLatin1String("LFCRCR"), Qt::CaseInsensitive) == 0;
    d.remoteBuffer = in.flag("RemoteBuffer");
    d.blockwise = in.text("Protocol", "standard")
                      .trimmed()
                      .compare(QLatin1String("blockwise"), Qt::CaseInsensitive) == 0;
    d.blockRetries = qMax(1, in.number("BlockRetries", d.blockRetries));
    d.ackTimeoutMs = qBound(1, in.number("AckTimeout", d.ackTimeoutMs / 1000), 3600) * 1000;
    d.bccNotControl = in.flag("BccNotControl");
    d.dc1AfterBlock = in.flag("DC1AfterBlock", true);
    d.eotAfterEtx = in.flag("EotAfterEtx", true);
    d.programName = in.text("ProgramName", "").trimmed();
    // Eight binary digits, bit 7 first; anything else keeps the default.
    const QString bits = in.text("V24Controls", "01001100").trimmed();
    bool ok = false;
    const uint v24 = bits.toUInt(&ok, 2);
    if (ok && bits.size() == 8)
        d.v24Controls = v24;
    const QString end = in.text("EndOfTransfer", "1A").trimmed();
    const uint endByte = end.toUInt(&ok, 16);
    if (end.isEmpty() || end.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        d.endOfTransfer.reset();
    else if (ok && endByte < 0x80)
        d.endOfTransfer = static_cast<unsigned char>(endByte);
    return d;
}

} // namespace

QString SettingsFilePath(const QString& userFilesPath) {
    return userFilesPath + QLatin1String(kSettingsFileName);
}

StoredSettings LoadSettings(const IniFile& file, const QString& section) {
    const SectionReader in{file, section};
    StoredSettings stored;
    ControlSettings& s = stored.control;
    s.baudRate = SettingsText::toBaudRate(in.text("BaudRate", "1200"));
    s.handshake = SettingsText::toHandshake(in.text("Handshake", "Xon/Xoff"));
    s.dataBits = SettingsText::toDataBits(in.text("DataBits", "7"));
    s.parity = SettingsText::toParity(in.text("Parity", "Even"));
    // A control family proposes its frame where the file names none (HEIDENHAIN: 1 stop bit).
    s.control =
        ControlFamilyText::from(in.text(kControlKey, "panel")).value_or(ControlFamily::Panel);
    s.stopBits = SettingsText::toStopBits(
        in.text("StopBits", s.control == ControlFamily::Heidenhain ? "1" : "2"));
    s.endCharacter = SettingsText::toEndCharacter(in.text("EndChar", "#20"));
    stored.commPort = in.text(kCommPortKey, "1");
    s.formatType = in.number(kFormatTypeKey, 0);
    s.ctsAlways = in.flag("CTSAlways");
    s.dtrAlways = in.flag("DTRAlways");
    s.secondPercent = in.flag("SecondPercent");
    s.checkLines = false;
    // Not a panel setting: read, never written (the file keeps what the operator put there).
    const int maxProgramMB =
        in.number(kMaxProgramMBKey, int(ControlSettings::kDefaultMaxProgramMB));
    if (maxProgramMB > 0)
        s.maxProgramBytes = qint64(maxProgramMB) * ControlSettings::kMegabyte;
    s.overrunLimit = qMax(0, in.number(kOverrunLimitKey, ControlSettings{}.overrunLimit));
    s.punchIgnoresHost = in.flag(kPunchIgnoresHostKey);
    s.emulateLineRate = in.flag(kEmulateLineRateKey);
    s.dialect = LoadDialectOptions(in);
    return stored;
}

QStringList SettingsKeys() {
    return {QStringLiteral("BaudRate"),         QStringLiteral("Handshake"),
            QStringLiteral("DataBits"),         QStringLiteral("Parity"),
            QStringLiteral("StopBits"),         QStringLiteral("EndChar"),
            QLatin1String(kCommPortKey),        QLatin1String(kFormatTypeKey),
            QStringLiteral("CTSAlways"),        QStringLiteral("DTRAlways"),
            QStringLiteral("SecondPercent"),    QLatin1String(kMaxProgramMBKey),
            QLatin1String(kOverrunLimitKey),    QLatin1String(kPunchIgnoresHostKey),
            QLatin1String(kEmulateLineRateKey), QLatin1String(kControlKey),
            QStringLiteral("TvCheck"),          QStringLiteral("EobOutput"),
            QStringLiteral("RemoteBuffer"),     QStringLiteral("Protocol"),
            QStringLiteral("BlockRetries"),     QStringLiteral("AckTimeout"),
            QStringLiteral("BccNotControl"),    QStringLiteral("DC1AfterBlock"),
            QStringLiteral("EotAfterEtx"),      QStringLiteral("ProgramName"),
            QStringLiteral("V24Controls"),      QStringLiteral("EndOfTransfer")};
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
    keys.append({QLatin1String(kEmulateLineRateKey), flag(s.emulateLineRate)});
    // The panel leaves a file without the key as it was.
    if (s.control != ControlFamily::Panel || file.KeyExists(Section(), QLatin1String(kControlKey)))
        keys.append({QLatin1String(kControlKey), ControlFamilyText::name(s.control)});

    // All keys in one replacement of the file; when that fails, the keys before the one that
    // failed keep their new values.
    if (!file.WriteStrings(Section(), keys))
        return QStringLiteral("Unable to write to %1")
            .arg(QFileInfo(file.path()).absoluteFilePath());
    return {};
}
