#pragma once

#include "engine/ControlFamily.h"
#include "window/SystemMenu.h"

#include <QMenu>
#include <QObject>
#include <QPointer>

class QAction;
class QActionGroup;
class QPoint;
class QWidget;

// Kavro's own window menu. On Linux the window manager owns the title bar's menu, so the main
// window opens this one itself (its menu key, or a right-click on its top bar). It holds the window
// manager's basic entries, "Minimize" and "Close", acting on the window, and below a separator the
// items of the SystemMenu; choosing one of those runs its command by identifier.
class WindowMenu : public QObject {
    Q_OBJECT
public:
    // The option list the main window asks for.
    static constexpr const char* kMainWindowOptions = "about linecheck wiremonitor hostcheck";

    explicit WindowMenu(QWidget* window);
    ~WindowMenu() override;

    SystemMenu& systemMenu() { return m_systemMenu; }
    QMenu* menu() const { return m_menu; }
    bool MenuBuilt() const { return m_menuBuilt; }

    // At every activation of the main window: the first call appends the separator and the items
    // of options; later calls add nothing.
    void BuildOnce(const QString& options = QString::fromLatin1(kMainWindowOptions));

    // Appends, once, the "Control" entry: a submenu with one checkable choice per control family
    // (current checked); choosing one emits controlChosen.
    void AddControlChoice(ControlFamily current);
    QMenu* controlMenu() const { return m_controlMenu; }
    // Checks the family's choice without emitting controlChosen.
    void showControl(ControlFamily family);

    // Opens the menu at a position on the screen.
    void popup(const QPoint& globalPos);
    // Opens the menu on a right-click anywhere on area (the window's top bar).
    void ShowOnRightClick(QWidget* area);

signals:
    // The operator chose a control in the "Control" submenu.
    void controlChosen(ControlFamily family);

private:
    void addSystemItems(const QList<SystemMenu::Item>& items);
    void ItemTriggered(QAction* action);
    void MinimizeTriggered();
    void CloseTriggered();

    QPointer<QWidget> m_window;
    QPointer<QMenu> m_menu; // a child of the window
    QPointer<QMenu> m_controlMenu;
    QActionGroup* m_controlGroup = nullptr;
    SystemMenu m_systemMenu;
    bool m_menuBuilt = false;
};
