#include "cli/ShopConfig.h"

#include "cli/CliOptionParser.h"
#include "cli/ControlSetup.h"
#include "config/Settings.h"
#include "device/naming/PortClaims.h"
#include "device/naming/PortIdentity.h"
#include "device/naming/PortNameResolver.h"
#include "device/naming/PortNames.h"
#include "tape/ProgramFile.h"
#include "text/IniFile.h"
#include "text/LocalFile.h"
#include "text/OutputPath.h"

#include <algorithm>

#include <QDir>
#include <climits>

namespace {

constexpr QLatin1StringView kPortKey("Port");
constexpr QLatin1StringView kActionKey("Action");
constexpr QLatin1StringView kScriptKey("Script");
constexpr QLatin1StringView kFolderKey("Folder");
constexpr QLatin1StringView kFileKey("File");
constexpr QLatin1StringView kReferenceKey("Reference");
constexpr QLatin1StringView kIdleTimeoutKey("IdleTimeout");
constexpr QLatin1StringView kFailOnKey("FailOn");
constexpr QLatin1StringView kCommPortKey("CommPort");
constexpr QLatin1StringView kNameKey("name");

bool ContainsIgnoringCase(const QStringList& list, const QString& text) {
    return list.contains(text, Qt::CaseInsensitive);
}

class Loader {
public:
    Loader(const QString& path, const QString& settingsFile)
        : m_file(path), m_ports(ConfiguredPorts(IniFile(settingsFile))) {
        m_config.path = path;
        m_settingsKeys = SettingsKeys();
        m_settingsKeys.removeIf(
            [](const QString& key) { return key.compare(kCommPortKey, Qt::CaseInsensitive) == 0; });
    }

    std::optional<ShopConfig> run(QString* error);

private:
    bool machine(const QString& section);
    bool name(const QString& section);
    bool keys(const QString& section);
    bool port(ShopMachineConfig& m);
    bool programFile(ShopMachineConfig& m, QLatin1StringView key);
    bool action(ShopMachineConfig& m);
    bool script(ShopMachineConfig& m);
    bool punchFile(ShopMachineConfig& m, ShopStep& step);
    bool fail(const QString& section, const QString& key, const QString& message) {
        m_error = QStringLiteral("%1 [%2] %3: %4").arg(m_config.path, section, key, message);
        return false;
    }
    QString value(const QString& section, QLatin1StringView key) const {
        return m_file.ReadString(section, key, QString());
    }

    IniFile m_file;
    PortNameResolver m_ports; // the settings file's [Ports], read once for every machine
    PortClaims m_claims;      // the ports of the machines so far
    QStringList m_settingsKeys;
    ShopConfig m_config;
    QString m_error;
};

std::optional<ShopConfig> Loader::run(QString* error) {
    const QString& path = m_config.path;
    if (!LocalFile::exists(path)) {
        *error = QStringLiteral("%1: no such file").arg(path);
        return std::nullopt;
    }
    const QStringList sections = m_file.ReadSections();
    if (const std::optional<QString> why = m_file.readError()) {
        *error = QStringLiteral("%1: cannot read: %2").arg(path, *why);
        return std::nullopt;
    }
    if (const QStringList leading = m_file.LeadingKeys(); !leading.isEmpty()) {
        *error = QStringLiteral("%1: %2: a key before the first machine's section belongs to no "
                                "machine; each machine is a section: [name]")
                     .arg(path, leading.first());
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
    m_config.machines.reserve(sections.size());
    for (const QString& section : sections) {
        if (!machine(section)) {
            *error = m_error;
            return std::nullopt;
        }
    }
    return m_config;
}

// A machine's name is part of the names of the files it writes ("<name>-<n>.nc") and of what
// the shop shows: it must make a file name of its own.
bool Loader::name(const QString& section) {
    if (section.isEmpty())
        return fail(section, kNameKey,
                    QStringLiteral("a machine needs a name: [name], 1 to %1 bytes")
                        .arg(ShopConfig::kMaxNameBytes));
    if (section.contains(QLatin1Char('/')) || section.startsWith(QLatin1Char('.')))
        return fail(section, kNameKey,
                    QStringLiteral("a machine's name is part of its file names: no '/', no "
                                   "leading '.'"));
    const bool control = std::any_of(section.cbegin(), section.cend(), [](QChar c) {
        return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0);
    });
    if (control)
        return fail(section, kNameKey,
                    QStringLiteral("a machine's name is part of its file names: no control "
                                   "characters"));
    if (section.toUtf8().size() > ShopConfig::kMaxNameBytes)
        return fail(section, kNameKey,
                    QStringLiteral("a machine's name is part of its file names: at most %1 bytes")
                        .arg(ShopConfig::kMaxNameBytes));
    return true;
}

// Every key must be known (a misspelt one would otherwise be a setting silently missing), once.
bool Loader::keys(const QString& section) {
    const QStringList ownKeys = {kPortKey,      kActionKey,      kScriptKey, kFolderKey,
                                 kFileKey,      kReferenceKey,   kIdleTimeoutKey,
                                 kFailOnKey};
    for (const QString& key : m_file.ReadSectionKeys(section)) {
        if (key.compare(kCommPortKey, Qt::CaseInsensitive) == 0)
            return fail(section, key, QStringLiteral("a machine's port is Port="));
        if (!ContainsIgnoringCase(m_settingsKeys, key) && !ContainsIgnoringCase(ownKeys, key))
            return fail(section, key,
                        QStringLiteral("unknown key; allowed: %1, %2")
                            .arg(ownKeys.join(QStringLiteral(", ")),
                                 m_settingsKeys.join(QStringLiteral(", "))));
    }
    if (const QStringList repeated = m_file.RepeatedKeys(section); !repeated.isEmpty())
        return fail(section, repeated.first(),
                    QStringLiteral("comes twice in the section; each key once"));
    return true;
}

bool Loader::port(ShopMachineConfig& m) {
    const QString& section = m.name;
    m.portText = value(section, kPortKey);
    if (m.portText.isEmpty())
        return fail(section, kPortKey, QStringLiteral("missing; every machine needs its port"));
    const std::optional<PortChoice> port = m_ports.parse(m.portText);
    if (!port)
        return fail(section, kPortKey,
                    QStringLiteral("'%1' is not allowed; allowed: a number from 1 to 255, COMn, "
                                   "a device path or a network port (tcp-listen:, tcp:, "
                                   "rfc2217-listen:, rfc2217:)")
                        .arg(m.portText));
    if (m_file.KeyExists(section, kIdleTimeoutKey)) {
        const std::optional<int> idle =
            CliOptionParser::parseIdleTimeout(value(section, kIdleTimeoutKey));
        if (!idle)
            return fail(section, kIdleTimeoutKey,
                        QStringLiteral("'%1' is not allowed; allowed: seconds, 0 for none")
                            .arg(value(section, kIdleTimeoutKey)));
        m.idleTimeoutMs = *idle;
    }
    m.port = *port;
    m.devicePath = m_ports.devicePath(m.port);
    // One look-up of the device file per machine, one hash look-up per port taken before.
    const PortIdentity identity = PortIdentity::of(m.devicePath, m.port.number);
    if (const std::optional<PortClaims::Clash> clash = m_claims.claim(identity, section))
        return fail(section, kPortKey,
                    QStringLiteral("'%1' is the port of [%2] as well (%3); each machine needs a "
                                   "port of its own")
                        .arg(m.portText, clash->owner, clash->shared));
    return true;
}

bool Loader::machine(const QString& section) {
    ShopMachineConfig m;
    m.name = section;
    if (!name(section) || !keys(section))
        return false;
    if (const QList<SettingsProblem> problems = StrictSettingsProblems(m_file, section);
        !problems.isEmpty())
        return fail(section, problems.first().key, problems.first().message);
    m.settings = LoadSettings(m_file, section).control;
    if (!port(m))
        return false;

    const QString failOn = value(section, kFailOnKey);
    if (const std::optional<FailOn> parsed = FailOn::parse(failOn))
        m.failOn = *parsed;
    else
        return fail(section, kFailOnKey,
                    QStringLiteral("'%1' is not allowed; allowed: overrun, parity or both, e.g. "
                                   "overrun,parity")
                        .arg(failOn));

    const bool hasAction = m_file.KeyExists(section, kActionKey);
    const bool hasScript = m_file.KeyExists(section, kScriptKey);
    if (hasAction && hasScript)
        return fail(section, kScriptKey,
                    QStringLiteral("a machine takes Action= or Script=, not both"));
    if (!(hasScript ? script(m) : action(m)))
        return false;
    m_config.machines.append(m);
    return true;
}

bool Loader::action(ShopMachineConfig& m) {
    const QString& section = m.name;
    const QString action = value(section, kActionKey);
    if (action.isEmpty())
        return fail(section, kActionKey,
                    QStringLiteral("missing; allowed: read, punch, soak (or Script=STEPS)"));
    QLatin1StringView wanted;
    if (action.compare(QLatin1String("read"), Qt::CaseInsensitive) == 0)
        wanted = kFolderKey;
    else if (action.compare(QLatin1String("punch"), Qt::CaseInsensitive) == 0)
        wanted = kFileKey;
    else if (action.compare(QLatin1String("soak"), Qt::CaseInsensitive) == 0)
        wanted = kReferenceKey;
    else
        return fail(section, kActionKey,
                    QStringLiteral("'%1' is not allowed; allowed: read, punch, soak").arg(action));
    m.action = action.toLower();

    // Each action has its one file key; another action's key is a mistake.
    for (QLatin1StringView key : {kFolderKey, kFileKey, kReferenceKey}) {
        if (key != wanted && m_file.KeyExists(section, key))
            return fail(
                section, key,
                QStringLiteral("not a key of Action=%1 (it takes %2=)").arg(m.action, wanted));
    }
    QString error;
    if (wanted == kFolderKey) {
        m.folder = value(section, kFolderKey);
        if (m.folder.isEmpty())
            return fail(section, kFolderKey, QStringLiteral("missing; where the programs go"));
        if (!LocalFile::isDir(m.folder))
            return fail(section, kFolderKey, QStringLiteral("%1 is no folder").arg(m.folder));
        // The folder must take the machine's files, under the longest name it may give them.
        const OutputPath longest = OutputPath::examine(
            QDir(m.folder).filePath(QStringLiteral("%1-%2.nc").arg(m.name).arg(INT_MAX)));
        if (longest.isRefused())
            return fail(section, kFolderKey, longest.problem());
        m.script = QStringLiteral("read; repeat");
    } else if (wanted == kFileKey) {
        const QString file = value(section, kFileKey);
        if (file.isEmpty())
            return fail(section, kFileKey, QStringLiteral("missing; the program file"));
        m.script = QStringLiteral("punch ") + file;
    } else {
        if (!programFile(m, kReferenceKey))
            return false;
        m.script = QStringLiteral("soak");
    }
    // The steps the action stands for, made here: a file name may hold a ';'.
    if (wanted == kFileKey) {
        ShopStep punch;
        punch.kind = ShopStep::Kind::Punch;
        punch.file = value(section, kFileKey);
        punch.text = m.script;
        if (!punchFile(m, punch))
            return false;
        m.steps = {punch};
    } else {
        m.steps = *ShopStep::parseScript(m.script, &error);
    }
    return true;
}

bool Loader::script(ShopMachineConfig& m) {
    const QString& section = m.name;
    m.action = QStringLiteral("script");
    m.script = value(section, kScriptKey).trimmed();
    if (m.script.isEmpty())
        return fail(
            section, kScriptKey,
            QStringLiteral("empty; steps separated by ';': %1").arg(ShopStep::allowedText()));
    QString error;
    std::optional<QList<ShopStep>> steps = ShopStep::parseScript(m.script, &error);
    if (!steps)
        return fail(section, kScriptKey, error);
    m.steps = *steps;
    if (m_file.KeyExists(section, kFileKey))
        return fail(
            section, kFileKey,
            QStringLiteral("not a key of Script= (a punch step names its file: punch FILE)"));
    bool reads = false;
    bool soaks = false;
    bool timed = false; // a step before the repeat takes time
    for (ShopStep& step : m.steps) {
        switch (step.kind) {
        case ShopStep::Kind::Read:
            reads = true;
            timed = true;
            break;
        case ShopStep::Kind::Soak:
            soaks = true;
            break;
        case ShopStep::Kind::Punch:
            if (!punchFile(m, step))
                return false;
            timed = true;
            break;
        case ShopStep::Kind::Dnc:
        case ShopStep::Kind::Unplug:
        case ShopStep::Kind::PowerOff:
            timed = true;
            break;
        case ShopStep::Kind::Wait:
            timed = timed || step.maxMs > 0;
            break;
        case ShopStep::Kind::Repeat:
            if (!timed)
                return fail(section, kScriptKey,
                            QStringLiteral("'%1': no step before it takes time (read, punch, "
                                           "dnc, wait T, unplug T, power-off T); it would run "
                                           "the script as fast as it can for nothing")
                                .arg(step.text));
            break;
        case ShopStep::Kind::Reset:
        case ShopStep::Kind::Delete:
            break;
        }
    }
    const auto keyFor = [&](bool used, QLatin1StringView key, const QString& step) {
        if (used || !m_file.KeyExists(section, key))
            return true;
        return fail(section, key, QStringLiteral("not used: the script has no %1 step").arg(step));
    };
    if (!keyFor(reads, kFolderKey, QStringLiteral("read")) ||
        !keyFor(soaks, kReferenceKey, QStringLiteral("soak")))
        return false;
    if (reads) {
        m.folder = value(section, kFolderKey);
        if (m.folder.isEmpty())
            return fail(section, kFolderKey,
                        QStringLiteral("missing; where the read steps' programs go"));
        if (!LocalFile::isDir(m.folder))
            return fail(section, kFolderKey, QStringLiteral("%1 is no folder").arg(m.folder));
    }
    if (soaks && !programFile(m, kReferenceKey))
        return false;
    return true;
}

// A punch step's program, read once here: as the window loads a program file to punch, an
// empty file is one empty line.
bool Loader::punchFile(ShopMachineConfig& m, ShopStep& step) {
    const QLatin1StringView key = m.action == QLatin1String("script") ? kScriptKey : kFileKey;
    const QString where = key == kScriptKey ? QStringLiteral("'%1': ").arg(step.text) : QString();
    if (!LocalFile::isFile(step.file))
        return fail(m.name, key, QStringLiteral("%1%2: no such file").arg(where, step.file));
    ProgramText program;
    QString problem;
    if (!ReadProgramFile(step.file, &program, &problem))
        return fail(m.name, key, QStringLiteral("%1%2: %3").arg(where, step.file, problem));
    step.lines = program.lines;
    if (step.lines.isEmpty())
        step.lines.append(QString());
    return true;
}

bool Loader::programFile(ShopMachineConfig& m, QLatin1StringView key) {
    m.programFile = value(m.name, key);
    if (m.programFile.isEmpty())
        return fail(m.name, key, QStringLiteral("missing; the program file"));
    if (!LocalFile::isFile(m.programFile))
        return fail(m.name, key, QStringLiteral("%1: no such file").arg(m.programFile));
    ProgramText program;
    QString problem;
    if (!ReadProgramFile(m.programFile, &program, &problem))
        return fail(m.name, key, QStringLiteral("%1: %2").arg(m.programFile, problem));
    m.lines = program.lines;
    return true;
}

} // namespace

std::optional<ShopConfig> ShopConfig::load(const QString& path, const QString& settingsFile,
                                           QString* error) {
    return Loader(path, settingsFile).run(error);
}
