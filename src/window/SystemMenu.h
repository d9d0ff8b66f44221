#pragma once

#include <QList>
#include <QString>
#include <array>
#include <functional>

// The program's own commands in the main window's window menu. BuildSystemMenu takes a list of
// option words and gives the items to append (a separator, then one item per named row, in the
// table's order); choosing an item runs its command by identifier, but only for rows whose item
// was added. The main window asks for "about", "linecheck", "wiremonitor" and "hostcheck".
class SystemMenu {
public:
    static constexpr int kAboutId = 1025;
    static constexpr int kHelpChmId = 1026;
    static constexpr int kHelpFileId = 1032;
    static constexpr int kHelpWebId = 1029;
    static constexpr int kFontId = 1028;
    static constexpr int kSettingsId = 1030;
    static constexpr int kLineCheckId = 1033;
    static constexpr int kWireMonitorId = 1034;
    static constexpr int kHostCheckId = 1035;

    struct Row {
        const char* optionWord;
        int identifier;
        const char* text;
    };
    // In the order in which BuildSystemMenu tests the option words.
    static constexpr std::array<Row, 9> kRows{{
        {"about", kAboutId, "About..."},
        {"linecheck", kLineCheckId, "Line Check..."},
        {"helpchm", kHelpChmId, "Help\tF1"},
        {"helpfile", kHelpFileId, "Help\tF1"},
        {"helpweb", kHelpWebId, "Help\tF1"},
        {"font", kFontId, "Install Font"},
        {"settings", kSettingsId, "Settings"},
        {"wiremonitor", kWireMonitorId, "Wire Monitor...\tF2"},
        {"hostcheck", kHostCheckId, "Check Host..."},
    }};

    struct Item {
        bool separator = false;
        int identifier = 0;
        QString text;
        bool operator==(const Item&) const = default;
    };

    // Folder of the help file; ends with a path separator.
    QString UserFilesPath;
    // The maker's web address, for the web help.
    QString WebAddress;
    // Shows the About box modally.
    std::function<void()> ShowAbout;
    // Opens the Line Check dialog beside the main window.
    std::function<void()> ShowLineCheck;
    // Opens the wire monitor.
    std::function<void()> ShowWireMonitor;
    // Opens the host check beside the main window.
    std::function<void()> ShowHostCheck;
    // Opens a file or address with the desktop's default handler; its outcome is ignored.
    std::function<void(const QString& name)> OpenDocument;

    // A separator, then the item of every row whose option word occurs in options (plain
    // substring, case as written), in the table's order; sets those rows' flags. Each call
    // gives a separator and the items again: building once is the caller's business.
    QList<Item> BuildSystemMenu(const QString& options);

    bool isFlagSet(int identifier) const;

    // Runs the command of the row with this identifier when the row's flag is set; an identifier
    // without a row or with its flag unset does nothing.
    void Dispatch(int identifier);

    // The documents of the help commands.
    QString HelpChmDocument() const;
    QString HelpFileDocument() const;
    QString HelpWebDocument() const;

private:
    static int rowOf(int identifier);
    void open(const QString& name) const;

    std::array<bool, kRows.size()> m_flags{};
};
