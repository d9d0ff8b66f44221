#include "config/Settings.h"

#include "device/naming/PortNumberText.h"
#include "text/IniFile.h"

#include <QFileInfo>

#include <algorithm>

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

// What a key's text may be.
enum class KeyType {
    Listed,     // an entry of a list (matched without regard to case)
    FormatType, // 0, 1, 2; kavro.ini keeps any whole number (beyond the list: none selected)
    Flag,       // 0 or 1; kavro.ini takes any whole number (not 0: on)
    Number,     // a whole number in [lowest, highest]
    Text,       // anything
};

struct KeyRule {
    const char* key;
    KeyType type;
    QStringList list; // Listed
    int lowest = 0;   // Number
    int highest = 0;
    int fallback = 0; // Number: the default
};

QList<KeyRule> KeyRules() {
    return {
        {"BaudRate", KeyType::Listed, SettingsText::baudRates()},
        {"Handshake", KeyType::Listed, SettingsText::handshakes()},
        {"DataBits", KeyType::Listed, SettingsText::dataBits()},
        {"Parity", KeyType::Listed, SettingsText::parities()},
        {"StopBits", KeyType::Listed, SettingsText::stopBits()},
        {"EndChar", KeyType::Listed, SettingsText::endCharacters()},
        {kCommPortKey, KeyType::Text, {}},
        {kFormatTypeKey, KeyType::FormatType, {}},
        {"CTSAlways", KeyType::Flag, {}},
        {"DTRAlways", KeyType::Flag, {}},
        {"SecondPercent", KeyType::Flag, {}},
        {kMaxProgramMBKey,
         KeyType::Number,
         {},
         kLowestMaxProgramMB,
         kHighestMaxProgramMB,
         int(ControlSettings::kDefaultMaxProgramMB)},
        {kOverrunLimitKey,
         KeyType::Number,
         {},
         0,
         kHighestOverrunLimit,
         ControlSettings{}.overrunLimit},
        {kPunchIgnoresHostKey, KeyType::Flag, {}},
        {kEmulateLineRateKey, KeyType::Flag, {}},
        {kControlKey, KeyType::Listed, ControlFamilyText::names()},
        // A control family's own keys: each family reads them as its manuals describe.
        {"TvCheck", KeyType::Text, {}},
        {"EobOutput", KeyType::Text, {}},
        {"RemoteBuffer", KeyType::Text, {}},
        {"Protocol", KeyType::Text, {}},
        {"BlockRetries", KeyType::Text, {}},
        {"AckTimeout", KeyType::Text, {}},
        {"BccNotControl", KeyType::Text, {}},
        {"DC1AfterBlock", KeyType::Text, {}},
        {"EotAfterEtx", KeyType::Text, {}},
        {"ProgramName", KeyType::Text, {}},
        {"V24Controls", KeyType::Text, {}},
        {"EndOfTransfer", KeyType::Text, {}},
    };
}

// A whole decimal number in the range of int, as IniFile::ReadInteger reads one.
std::optional<int> WholeNumber(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

bool IsListed(const QStringList& list, const QString& text) {
    return list.contains(text, Qt::CaseInsensitive);
}

// What a key allows, as messages say it.
QString AllowedText(const KeyRule& rule) {
    switch (rule.type) {
    case KeyType::Listed:
        return rule.list.join(QStringLiteral(", "));
    case KeyType::FormatType:
        return QStringLiteral("0 (ASCII), 1 (ISO), 2 (EIA)");
    case KeyType::Flag:
        return QStringLiteral("0 (off), 1 (on)");
    case KeyType::Number:
        return QStringLiteral("a whole number from %1 to %2").arg(rule.lowest).arg(rule.highest);
    case KeyType::Text:
        break;
    }
    return QString();
}

// Whether a text is what a file must have (strict), or what kavro.ini can go on with (lenient:
// the value it gives is the one the program has always taken from it).
bool Allowed(const KeyRule& rule, const QString& text, bool strict) {
    const std::optional<int> number = WholeNumber(text);
    switch (rule.type) {
    case KeyType::Listed:
        return IsListed(rule.list, text) || (!strict && text.isEmpty());
    case KeyType::FormatType:
        return number && (!strict || (*number >= 0 && *number <= 2));
    case KeyType::Flag:
        return number && (!strict || *number == 0 || *number == 1);
    case KeyType::Number:
        return number && *number >= rule.lowest && *number <= rule.highest;
    case KeyType::Text:
        return true;
    }
    return true;
}

// What kavro.ini's reading takes instead of a text that is not allowed.
QString UsedInstead(const KeyRule& rule) {
    switch (rule.type) {
    case KeyType::Listed:
        return QStringLiteral("no entry is selected");
    case KeyType::FormatType:
    case KeyType::Flag:
        return QStringLiteral("0 is used");
    case KeyType::Number:
        return QStringLiteral("%1 is used").arg(rule.fallback);
    case KeyType::Text:
        break;
    }
    return QString();
}

QList<SettingsProblem> Problems(const IniFile& file, const QString& section, bool strict) {
    QList<SettingsProblem> problems;
    const QList<KeyRule> rules = KeyRules();
    for (const KeyRule& rule : rules) {
        const QString key = QLatin1String(rule.key);
        const std::optional<QString> text =
            file.KeyExists(section, key) ? std::optional(file.ReadString(section, key, QString()))
                                         : std::nullopt;
        if (text && !Allowed(rule, *text, strict)) {
            QString message =
                QStringLiteral("'%1' is not allowed; allowed: %2").arg(*text, AllowedText(rule));
            if (!strict)
                message += QStringLiteral("; ") + UsedInstead(rule);
            problems.append({key, message});
        }
    }
    for (const QString& key : file.RepeatedKeys(section)) {
        const bool known = std::any_of(rules.cbegin(), rules.cend(), [&](const KeyRule& r) {
            return key.compare(QLatin1String(r.key), Qt::CaseInsensitive) == 0;
        });
        if (known)
            problems.append({key, strict ? QStringLiteral("comes twice in the section; each key "
                                                          "once")
                                         : QStringLiteral("comes twice in the section; the first "
                                                          "line is used")});
    }
    return problems;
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
    // A whole number within its rule's range, else its default.
    int ranged(const char* key) const {
        for (const KeyRule& rule : KeyRules()) {
            if (qstrcmp(rule.key, key) != 0)
                continue;
            const std::optional<int> value =
                WholeNumber(file.ReadString(section, QLatin1String(key), QString()));
            return value && *value >= rule.lowest && *value <= rule.highest ? *value
                                                                            : rule.fallback;
        }
        return 0;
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
    s.maxProgramBytes = qint64(in.ranged(kMaxProgramMBKey)) * ControlSettings::kMegabyte;
    s.overrunLimit = in.ranged(kOverrunLimitKey);
    s.punchIgnoresHost = in.flag(kPunchIgnoresHostKey);
    s.emulateLineRate = in.flag(kEmulateLineRateKey);
    s.dialect = LoadDialectOptions(in);
    stored.problems = Problems(file, section, false);
    return stored;
}

QStringList SettingsKeys() {
    QStringList keys;
    for (const KeyRule& rule : KeyRules())
        keys.append(QLatin1String(rule.key));
    return keys;
}

QList<SettingsProblem> StrictSettingsProblems(const IniFile& file, const QString& section) {
    QList<SettingsProblem> problems = Problems(file, section, true);
    problems.removeIf([](const SettingsProblem& p) {
        return p.key.compare(QLatin1String(kCommPortKey), Qt::CaseInsensitive) == 0;
    });
    return problems;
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
