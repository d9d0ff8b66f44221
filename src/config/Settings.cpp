#include "config/Settings.h"

#include "engine/Panel.h"
#include "device/PortNumberText.h"
#include "text/IniFile.h"
#include "engine/TransferState.h"

#include <QFileInfo>
#include <QLocale>

namespace {

struct TextSetting {
    PickList list;
    const char* readKey;
    const char* writeKey;
    const char* defaultText;
};

// Three keys are written in another letter case than they are read; names match regardless.
constexpr TextSetting kTextSettings[] = {
    {PickList::Baud, "BaudRate", "BaudRate", "1200"},
    {PickList::Mode, "Handshake", "Handshake", "Xon/Xoff"},
    {PickList::DataBits, "DataBits", "Databits", "7"},
    {PickList::Parity, "Parity", "Parity", "Even"},
    {PickList::StopBits, "StopBits", "stopbits", "2"},
    {PickList::EndChar, "EndChar", "endchar", "#20"},
};

struct BoolSetting {
    Option option;
    const char* key;
};

constexpr BoolSetting kLoadedOptions[] = {
    {Option::CtsAlways, "CTSAlways"},
    {Option::DtrAlways, "DTRAlways"},
    {Option::SecondPercent, "SecondPercent"},
};

constexpr BoolSetting kSavedOptions[] = {
    {Option::CtsAlways, "CTSAlways"},
    {Option::DtrAlways, "DTRAlways"},
    {Option::SecondPercent, "SecondPercent"},
    {Option::CheckLines, "CheckLines"},
};

const char kCommPortKey[] = "CommPort";
const char kFormatTypeKey[] = "FormatType";

QString Section() {
    return QLatin1String(kSettingsSection);
}

int IndexIgnoringCase(const QStringList& entries, const QString& text) {
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).compare(text, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// The entry whose part before its first "=" is the stored port's number. A stored text whose
// number part is no whole number selects nothing, like a port that is not listed.
int StoredPortIndex(const QStringList& entries, const QString& stored) {
    const std::optional<int> number = PortNumberFromText(stored);
    if (!number)
        return -1;
    const QString numberText = QLocale::c().toString(*number);
    for (int i = 0; i < entries.size(); ++i) {
        const QString& entry = entries.at(i);
        if (entry.left(entry.indexOf(QLatin1Char('='))) == numberText)
            return i;
    }
    return -1;
}

} // namespace

QString SettingsFilePath(const QString& userFilesPath) {
    return userFilesPath + QLatin1String(kSettingsFileName);
}

void LoadSettings(Panel& panel, const IniFile& file) {
    for (const TextSetting& setting : kTextSettings) {
        const QString text = file.ReadString(Section(), QLatin1String(setting.readKey),
                                             QLatin1String(setting.defaultText));
        panel.setSelectedIndex(setting.list, IndexIgnoringCase(panel.items(setting.list), text));
    }

    const QString storedPort =
        file.ReadString(Section(), QLatin1String(kCommPortKey), QStringLiteral("1"));
    panel.setSelectedIndex(PickList::CommPort,
                           StoredPortIndex(panel.items(PickList::CommPort), storedPort));

    Transfer.FormatType = file.ReadInteger(Section(), QLatin1String(kFormatTypeKey), 0);
    panel.setSelectedIndex(PickList::Format, Transfer.FormatType);

    for (const BoolSetting& setting : kLoadedOptions)
        panel.setTicked(setting.option,
                        file.ReadBool(Section(), QLatin1String(setting.key), false));
    panel.setTicked(Option::CheckLines, false);
}

QString SaveSettings(const Panel& panel, IniFile& file) {
    const auto failed = [&file] {
        return QStringLiteral("Unable to write to %1")
            .arg(QFileInfo(file.path()).absoluteFilePath());
    };
    for (const TextSetting& setting : kTextSettings) {
        if (!file.WriteString(Section(), QLatin1String(setting.writeKey),
                              panel.selectedItemText(setting.list)))
            return failed();
    }
    // With no port selected the stored port stays as it was.
    if (panel.selectedIndex(PickList::CommPort) >= 0 &&
        !file.WriteString(Section(), QLatin1String(kCommPortKey),
                          panel.selectedItemText(PickList::CommPort)))
        return failed();
    if (!file.WriteInteger(Section(), QLatin1String(kFormatTypeKey),
                           panel.selectedIndex(PickList::Format)))
        return failed();
    for (const BoolSetting& setting : kSavedOptions) {
        if (!file.WriteBool(Section(), QLatin1String(setting.key), panel.isTicked(setting.option)))
            return failed();
    }
    return {};
}
