#include "window/SystemMenu.h"

QList<SystemMenu::Item> SystemMenu::BuildSystemMenu(const QString& options) {
    QList<Item> items{{true, 0, QString()}};
    for (std::size_t row = 0; row < kRows.size(); ++row) {
        if (!options.contains(QLatin1String(kRows[row].optionWord), Qt::CaseSensitive))
            continue;
        items.append({false, kRows[row].identifier, QString::fromLatin1(kRows[row].text)});
        m_flags[row] = true;
    }
    return items;
}

int SystemMenu::rowOf(int identifier) {
    for (std::size_t row = 0; row < kRows.size(); ++row) {
        if (kRows[row].identifier == identifier)
            return static_cast<int>(row);
    }
    return -1;
}

bool SystemMenu::isFlagSet(int identifier) const {
    const int row = rowOf(identifier);
    return row >= 0 && m_flags[row];
}

void SystemMenu::Dispatch(int identifier) {
    if (!isFlagSet(identifier))
        return;
    switch (identifier) {
    case kAboutId:
        if (ShowAbout)
            ShowAbout();
        break;
    case kLineCheckId:
        if (ShowLineCheck)
            ShowLineCheck();
        break;
    case kWireMonitorId:
        if (ShowWireMonitor)
            ShowWireMonitor();
        break;
    case kHostCheckId:
        if (ShowHostCheck)
            ShowHostCheck();
        break;
    case kHelpChmId:
        open(HelpChmDocument());
        break;
    case kHelpFileId:
        open(HelpFileDocument());
        break;
    case kHelpWebId:
        open(HelpWebDocument());
        break;
    default: // "Install Font" and "Settings" have no command
        break;
    }
}

QString SystemMenu::HelpChmDocument() const {
    return UserFilesPath + QStringLiteral("Kavro") + QStringLiteral(".chm");
}

// These two items are never added by this program; they name the program's own help page in the
// user files folder and its web address.
QString SystemMenu::HelpFileDocument() const {
    return UserFilesPath + QStringLiteral("Kavro") + QStringLiteral(".htm");
}

QString SystemMenu::HelpWebDocument() const {
    return WebAddress;
}

void SystemMenu::open(const QString& name) const {
    if (OpenDocument)
        OpenDocument(name);
}
