#include "cli/ShopConfig.h"

#include "cli/ControlSetup.h"
#include "config/Settings.h"
#include "tape/ProgramFile.h"
#include "text/IniFile.h"

#include <QFileInfo>
#include <functional>
#include <utility>

namespace {

constexpr QLatin1StringView kPortKey("Port");
constexpr QLatin1StringView kActionKey("Action");
constexpr QLatin1StringView kFolderKey("Folder");
constexpr QLatin1StringView kFileKey("File");
constexpr QLatin1StringView kReferenceKey("Reference");
constexpr QLatin1StringView kCommPortKey("CommPort");

// What tells two ports apart: the device file itself where there is one (a symbolic link and
// its target are one port), otherwise the text.
QString DeviceKey(const QString& devicePath) {
    const QString canonical = QFileInfo(devicePath).canonicalFilePath();
    return canonical.isEmpty() ? devicePath : canonical;
}

bool ContainsIgnoringCase(const QStringList& list, const QString& text) {
    return list.contains(text, Qt::CaseInsensitive);
}

// A settings key whose text must name an entry of its list: the key, the list and whether the
// value loaded from the text is set.
struct ListedKey {
    const char* key;
    QStringList allowed;
    std::function<bool(const ControlSettings&)> isSet;
};

QList<ListedKey> ListedKeys() {
    return {
        {"BaudRate", SettingsText::baudRates(),
         [](const ControlSettings& s) { return s.baudRate.has_value(); }},
        {"Handshake", SettingsText::handshakes(),
         [](const ControlSettings& s) { return s.handshake != Handshake::Unset; }},
        {"DataBits", SettingsText::dataBits(),
         [](const ControlSettings& s) { return s.dataBits.has_value(); }},
        {"Parity", SettingsText::parities(),
         [](const ControlSettings& s) { return s.parity != Parity::Unset; }},
        {"StopBits", SettingsText::stopBits(),
         [](const ControlSettings& s) { return s.stopBits.has_value(); }},
        {"EndChar", SettingsText::endCharacters(),
         [](const ControlSettings& s) { return s.endCharacter != EndCharacter::Unset; }},
    };
}

class Loader {
public:
    Loader(const QString& path, const QString& settingsFile)
        : m_file(path), m_settingsFile(settingsFile) {
        m_config.path = path;
    }

    std::optional<ShopConfig> run(QString* error);

private:
    bool machine(const QString& section);
    bool programFile(ShopMachineConfig& m, QLatin1StringView key);
    bool fail(const QString& section, const QString& key, const QString& message) {
        m_error = QStringLiteral("%1 [%2] %3: %4").arg(m_config.path, section, key, message);
        return false;
    }
    QString value(const QString& section, QLatin1StringView key) const {
        return m_file.ReadString(section, key, QString());
    }

    IniFile m_file;
    QString m_settingsFile;
    ShopConfig m_config;
    QString m_error;
};

std::optional<ShopConfig> Loader::run(QString* error) {
    const QString& path = m_config.path;
    const QFileInfo info(path);
    if (!info.exists()) {
        *error = QStringLiteral("%1: no such file").arg(path);
        return std::nullopt;
    }
    const QStringList sections = m_file.ReadSections();
    if (const std::optional<QString> why = m_file.readError()) {
        *error = QStringLiteral("%1: cannot read: %2").arg(path, *why);
        return std::nullopt;
    }
    if (sections.isEmpty()) {
        *error =
            QStringLiteral("%1: no machine in it; each machine is a section: [name]").arg(path);
        return std::nullopt;
    }
    if (!m_file.RepeatedSections().isEmpty()) {
        *error = QStringLiteral("%1 [%2]: the section comes twice; machine names must differ")
                     .arg(path, m_file.RepeatedSections().first());
        return std::nullopt;
    }
    for (const QString& section : sections) {
        if (!machine(section)) {
            *error = m_error;
            return std::nullopt;
        }
    }
    return m_config;
}

bool Loader::machine(const QString& section) {
    ShopMachineConfig m;
    m.name = section;
    if (section.contains(QLatin1Char('/')) || section.startsWith(QLatin1Char('.')))
        return fail(section, QStringLiteral("name"),
                    QStringLiteral("a machine's name is part of its file names: no '/', no "
                                   "leading '.'"));

    // Every key must be known: a misspelt one would otherwise be a setting silently missing.
    QStringList settingsKeys = SettingsKeys();
    settingsKeys.removeIf(
        [](const QString& key) { return key.compare(kCommPortKey, Qt::CaseInsensitive) == 0; });
    const QStringList ownKeys = {kPortKey, kActionKey, kFolderKey, kFileKey, kReferenceKey};
    for (const QString& key : m_file.ReadSectionKeys(section)) {
        if (key.compare(kCommPortKey, Qt::CaseInsensitive) == 0)
            return fail(section, key, QStringLiteral("a machine's port is Port="));
        if (!ContainsIgnoringCase(settingsKeys, key) && !ContainsIgnoringCase(ownKeys, key))
            return fail(section, key,
                        QStringLiteral("unknown key; allowed: %1, %2")
                            .arg(ownKeys.join(QStringLiteral(", ")),
                                 settingsKeys.join(QStringLiteral(", "))));
    }

    m.settings = LoadSettings(m_file, section).control;
    for (const ListedKey& listed : ListedKeys()) {
        const QLatin1StringView key(listed.key);
        if (m_file.KeyExists(section, key) && !listed.isSet(m.settings))
            return fail(section, key,
                        QStringLiteral("'%1' is not allowed; allowed: %2")
                            .arg(value(section, key), listed.allowed.join(QStringLiteral(", "))));
    }
    if (m_file.KeyExists(section, QStringLiteral("Control")) &&
        !ControlFamilyText::from(value(section, QLatin1StringView("Control"))))
        return fail(section, QStringLiteral("Control"),
                    QStringLiteral("'%1' is not allowed; allowed: %2")
                        .arg(value(section, QLatin1StringView("Control")),
                             ControlFamilyText::names().join(QStringLiteral(", "))));
    if (m_file.KeyExists(section, QStringLiteral("FormatType")) &&
        (m.settings.formatType < 0 || m.settings.formatType > 2))
        return fail(section, QStringLiteral("FormatType"),
                    QStringLiteral("'%1' is not allowed; allowed: 0 (ASCII), 1 (ISO), 2 (EIA)")
                        .arg(value(section, QLatin1StringView("FormatType"))));

    m.portText = value(section, kPortKey);
    if (m.portText.isEmpty())
        return fail(section, kPortKey, QStringLiteral("missing; every machine needs its port"));
    const std::optional<PortChoice> port = ResolvePortText(m.portText, m_settingsFile);
    if (!port)
        return fail(section, kPortKey,
                    QStringLiteral("'%1' is not allowed; allowed: a number from 1 to 255, COMn, "
                                   "a device path or a network port (tcp-listen:, tcp:, "
                                   "rfc2217-listen:)")
                        .arg(m.portText));
    m.port = *port;
    m.devicePath = PortDevicePath(m.port, m_settingsFile);
    for (const ShopMachineConfig& other : std::as_const(m_config.machines)) {
        const bool same =
            (!m.devicePath.isEmpty() && DeviceKey(m.devicePath) == DeviceKey(other.devicePath)) ||
            (m.port.number > 0 && m.port.number == other.port.number);
        if (same)
            return fail(section, kPortKey,
                        QStringLiteral("'%1' is the port of [%2] as well; each machine needs a "
                                       "port of its own")
                            .arg(m.portText, other.name));
    }

    const QString action = value(section, kActionKey);
    if (action.isEmpty())
        return fail(section, kActionKey, QStringLiteral("missing; allowed: read, punch, soak"));
    if (action.compare(QLatin1String("read"), Qt::CaseInsensitive) == 0)
        m.action = ShopAction::Read;
    else if (action.compare(QLatin1String("punch"), Qt::CaseInsensitive) == 0)
        m.action = ShopAction::Punch;
    else if (action.compare(QLatin1String("soak"), Qt::CaseInsensitive) == 0)
        m.action = ShopAction::Soak;
    else
        return fail(section, kActionKey,
                    QStringLiteral("'%1' is not allowed; allowed: read, punch, soak").arg(action));

    // Each action has its one file key; another action's key is a mistake.
    const QLatin1StringView wanted = m.action == ShopAction::Read    ? kFolderKey
                                     : m.action == ShopAction::Punch ? kFileKey
                                                                     : kReferenceKey;
    for (QLatin1StringView key : {kFolderKey, kFileKey, kReferenceKey}) {
        if (key != wanted && m_file.KeyExists(section, key))
            return fail(section, key,
                        QStringLiteral("not a key of Action=%1 (it takes %2=)")
                            .arg(ShopActionName(m.action), wanted));
    }
    if (m.action == ShopAction::Read) {
        m.folder = value(section, kFolderKey);
        if (m.folder.isEmpty())
            return fail(section, kFolderKey, QStringLiteral("missing; where the programs go"));
        if (!QFileInfo(m.folder).isDir())
            return fail(section, kFolderKey, QStringLiteral("%1 is no folder").arg(m.folder));
    } else if (!programFile(m, wanted)) {
        return false;
    }
    m_config.machines.append(m);
    return true;
}

bool Loader::programFile(ShopMachineConfig& m, QLatin1StringView key) {
    m.programFile = value(m.name, key);
    if (m.programFile.isEmpty())
        return fail(m.name, key, QStringLiteral("missing; the program file"));
    if (!QFileInfo(m.programFile).isFile())
        return fail(m.name, key, QStringLiteral("%1: no such file").arg(m.programFile));
    ProgramText program;
    QString problem;
    if (!ReadProgramFile(m.programFile, &program, &problem))
        return fail(m.name, key, QStringLiteral("%1: %2").arg(m.programFile, problem));
    m.lines = program.lines;
    // As the window loads a program file to punch: an empty file is one empty line.
    if (m.action == ShopAction::Punch && m.lines.isEmpty())
        m.lines.append(QString());
    return true;
}

} // namespace

QString ShopActionName(ShopAction action) {
    switch (action) {
    case ShopAction::Read:
        return QStringLiteral("read");
    case ShopAction::Punch:
        return QStringLiteral("punch");
    case ShopAction::Soak:
        return QStringLiteral("soak");
    }
    return QString();
}

std::optional<ShopConfig> ShopConfig::load(const QString& path, const QString& settingsFile,
                                           QString* error) {
    return Loader(path, settingsFile).run(error);
}
