// Fuzzes the shop file check (ShopConfig::load) with any file text, against a fixed settings
// file whose [Ports] names a device, a listening and a connecting network port, beside a folder
// /tmp/kavro-fuzz-shop holding a folder "in", program files "part.nc" and "ref.nc", two files
// "p1" and "p2" and a link "p1-link" to p1 (files a Port= can name). File= and Reference= are
// either in that folder or relative (to the folder the fuzzer runs in), never beyond: an input
// naming another file is skipped. Checks:
//  - loading is deterministic: the same text gives the same error or the same machines;
//  - an accepted file has one machine per section, each with a name that makes a file name
//    (not empty, no '/', no leading '.', no control character, at most kMaxNameBytes bytes),
//    names that differ without regard to case, ports of which no two clash (asked pair by pair
//    of PortIdentity, which the check itself never does), an action with its folder or program,
//    and settings within their ranges (a list entry for every list, FormatType 0 to 2, the
//    overrun limit and the program memory within theirs);
//  - a refused file's error starts with the file's name and names a section ("[name]") or says
//    what is wrong with the whole file.

#include "cli/ShopConfig.h"
#include "config/Settings.h"
#include "device/naming/PortIdentity.h"
#include "text/IniSnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

constexpr char kScratch[] = "/tmp/kavro-fuzz-shop";

// The scratch folder, made once (the same for every run, so that seeds can name its files).
QString Scratch() {
    static const QString folder = [] {
        const QString path = QLatin1String(kScratch);
        QDir().mkpath(path + QStringLiteral("/in"));
        WriteFile(path + QStringLiteral("/part.nc"), "%\nO1\nG01 X1\nM30\n%\n");
        WriteFile(path + QStringLiteral("/ref.nc"), "%\nO2\nM30\n%\n");
        WriteFile(path + QStringLiteral("/p1"), "");
        WriteFile(path + QStringLiteral("/p2"), "");
        QFile::link(path + QStringLiteral("/p1"), path + QStringLiteral("/p1-link"));
        WriteFile(path + QStringLiteral("/kavro.ini"),
                  "[Ports]\nCOM7=/dev/null\nCOM8=tcp-listen:4001\nCOM9=tcp:dnc:4001\n");
        return path;
    }();
    return folder;
}

// Whether every File= and Reference= stays in the scratch folder (no absolute path, no "..").
bool FilesStayInside(const QByteArray& text) {
    const IniSnapshot ini(text);
    for (const QString& section : ini.sections()) {
        for (const char* key : {"File", "Reference"}) {
            const QString value = ini.value(section, QLatin1String(key)).value_or(QString());
            const bool inside = !value.startsWith(QLatin1Char('/')) ||
                                value.startsWith(QLatin1String(kScratch) + QLatin1Char('/'));
            if (!inside || value.contains(QStringLiteral("..")))
                return false;
        }
    }
    return true;
}

bool NameMakesAFileName(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')) ||
        name.toUtf8().size() > ShopConfig::kMaxNameBytes)
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0))
            return false;
    }
    return true;
}

QString Summary(const std::optional<ShopConfig>& config, const QString& error) {
    if (!config)
        return error;
    QString summary;
    for (const ShopMachineConfig& m : config->machines)
        summary += m.name + QLatin1Char('|') + m.devicePath + QLatin1Char('|') + m.action +
                   QLatin1Char('|') + m.script + QLatin1Char('|') + m.folder + QLatin1Char('|') +
                   m.programFile + QLatin1Char('\n');
    return summary;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384)
        return 0;
    const QString folder = Scratch();
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!FilesStayInside(text))
        return 0;
    const QString path = folder + QStringLiteral("/shop-%1.ini").arg(::getpid());
    const QString settings = folder + QStringLiteral("/kavro.ini");
    if (!WriteFile(path, text))
        std::abort();

    QString error;
    const std::optional<ShopConfig> config = ShopConfig::load(path, settings, &error);
    QString again;
    const std::optional<ShopConfig> second = ShopConfig::load(path, settings, &again);
    Check(Summary(config, error) == Summary(second, again), "loading is deterministic");

    if (!config) {
        Check(error.startsWith(path), "an error starts with the file's name");
        const bool namesSection = error.contains(QStringLiteral(" ["));
        const bool wholeFile = error.contains(QStringLiteral(": no machine in it")) ||
                               error.contains(QStringLiteral("before the first machine's")) ||
                               error.contains(QStringLiteral(": cannot read"));
        Check(namesSection || wholeFile, "an error names a section or the whole file");
        return 0;
    }

    const IniSnapshot ini(text);
    Check(config->machines.size() == ini.sections().size(), "one machine per section");
    QSet<QString> names;
    QList<PortIdentity> ports;
    for (const ShopMachineConfig& m : config->machines) {
        Check(NameMakesAFileName(m.name), "a name makes a file name");
        names.insert(m.name.toCaseFolded());
        const PortIdentity port = PortIdentity::of(m.devicePath, m.port.number);
        for (const PortIdentity& other : std::as_const(ports))
            Check(!port.clashesWith(other) && !other.clashesWith(port), "no two ports clash");
        ports.append(port);
        Check(!m.steps.isEmpty(), "a machine has a step");
        for (qsizetype i = 0; i < m.steps.size(); ++i) {
            const ShopStep& step = m.steps.at(i);
            switch (step.kind) {
            case ShopStep::Kind::Read:
                Check(!m.folder.isEmpty() && QFileInfo(m.folder).isDir(), "read has its folder");
                break;
            case ShopStep::Kind::Punch:
                Check(QFileInfo(step.file).isFile() && !step.lines.isEmpty(),
                      "a punch step has its program");
                break;
            case ShopStep::Kind::Soak:
                Check(!m.programFile.isEmpty() && QFileInfo(m.programFile).isFile(),
                      "soak has its reference");
                Check(i == m.steps.size() - 1, "soak is the last step");
                break;
            case ShopStep::Kind::Repeat:
                Check(i == m.steps.size() - 1, "repeat is the last step");
                break;
            case ShopStep::Kind::Dnc:
                Check(step.dnc.bufferBytes >= DncSettings::kMinBufferBytes &&
                          step.dnc.bufferBytes <= DncSettings::kMaxBufferBytes,
                      "the buffer within its range");
                break;
            case ShopStep::Kind::Wait:
                Check(step.minMs <= step.maxMs, "a wait's range in order");
                break;
            default:
                break;
            }
        }
        const ControlSettings& s = m.settings;
        Check(s.baudRate && s.dataBits && s.stopBits && s.parity != Parity::Unset &&
                  s.handshake != Handshake::Unset && s.endCharacter != EndCharacter::Unset,
              "every list has an entry");
        Check(s.formatType >= 0 && s.formatType <= 2, "FormatType 0 to 2");
        Check(s.overrunLimit >= 0 && s.overrunLimit <= kHighestOverrunLimit,
              "the overrun limit within its range");
        Check(s.maxProgramBytes >= kLowestMaxProgramMB * ControlSettings::kMegabyte &&
                  s.maxProgramBytes <= qint64(kHighestMaxProgramMB) * ControlSettings::kMegabyte,
              "the program memory within its range");
    }
    Check(names.size() == config->machines.size(), "names differ without regard to case");
    return 0;
}
