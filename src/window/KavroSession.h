#pragma once

#include "config/AppIdentity.h"
#include "device/naming/ConfiguredPortsFile.h"
#include "engine/ControlFamily.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class ControlEngine;
class HostCheckDialog;
class PortListProvider;
class ProgramFileCommands;
class SerialDevice;
class AboutDialog;
class MainWindow;
class WindowMenu;
class WireMonitorWindow;
class CommPort;
class QPoint;
class QTimer;

// What start-up takes from the machine and the command line; tests replace these.
struct StartupEnvironment {
    // The device behind the control's port (a serial device of the system by default).
    std::function<std::unique_ptr<SerialDevice>()> makeDevice;
    // The user files folder (by default the documents folder's Norvane/Kavro/, else the
    // program's folder); called once.
    std::function<QString()> findUserFilesPath;
    // The port list's source, given the settings file's path.
    std::function<std::unique_ptr<PortListProvider>(const QString& settingsFile)> makePortList;
    // Reports a failure no operation handles (a settings file that cannot be written).
    std::function<void(const QString& text)> reportError;
    // --ini FILE: the settings file to use instead of kavro.ini in the user files folder.
    QString settingsFile;
    // --port N|COMn|PATH: the port to open instead of the stored one.
    QString port;
};

// One run of the program: creates the control, the main window and then loads the settings and
// opens the port, in that order, connects the panel to the control in one place, and ends by
// POWER OFF or by closing the main window.
//
// The port list follows the hardware: it is scanned again every kPortScanIntervalMs and whenever
// its drop-down opens. A port whose device vanishes is waited for and reopened when it returns.
class KavroSession : public QObject {
    Q_OBJECT
public:
    static constexpr int kPortScanIntervalMs = 2000;

    explicit KavroSession(StartupEnvironment environment = {});
    ~KavroSession() override;

    // Shows the main window; showing it redraws the program view once.
    void show();
    // Opens the wire monitor (the window menu's "Wire Monitor...", F2), made at the first call.
    void showWireMonitor();
    // "Check Host...": the host check with the panel's settings, beside the main window.
    void showHostCheck();
    HostCheckDialog* hostCheck() const { return m_hostCheck; }
    // The wire monitor, once it has been opened.
    WireMonitorWindow* wireMonitor() const { return m_wireMonitor; }

    MainWindow& mainWindow() { return *m_mainWindow; }
    ControlEngine& engine();
    CommPort& comm();
    ProgramFileCommands& files() { return *m_files; }
    WindowMenu& windowMenu() { return *m_windowMenu; }
    AboutDialog& aboutDialog() { return *m_aboutDialog; }
    const QString& userFilesPath() const { return m_userFilesPath; }
    QString settingsFilePath() const;
    bool menuBuilt() const { return m_menuBuilt; }
    // The port list's scan timer (every kPortScanIntervalMs).
    QTimer& portScanTimer() { return *m_portScanTimer; }
    // Scans the ports now and shows them in the port list (the timer and the drop-down do this).
    void rescanPorts();
    // What POWER OFF stores as the port: the selected entry, else the port last typed into the
    // list and opened (its entry's text when the list has one, else its number or path).
    std::optional<QString> portToStore() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createWindowParts();
    void loadSettingsAndOpenPort();
    void connectPanel();
    void onActivated();
    void onPowerOff();
    void showWindowMenu(const QPoint& globalPos);
    void showAboutDialog();
    void openNamedPort(const QString& name);
    void showPortInTitle();
    void chooseControl(ControlFamily family);
    // The title and the window menu show the control the settings name.
    void showControl();
    void report(const QString& text);
    QMap<int, QString> configuredPorts();
    void onPortChosen(const QString& text);
    void loadReference();

    StartupEnvironment m_environment;
    std::unique_ptr<PortListProvider> m_portList;
    std::optional<ConfiguredPortsFile> m_configuredPorts;
    QString m_startupProblem; // reported once the window shows
    QTimer* m_portScanTimer = nullptr;
    std::optional<QString> m_typedPort; // a typed port that opened, as POWER OFF stores it
    AppIdentity m_identity;
    QString m_userFilesPath;
    bool m_menuBuilt = false;
    // Declared in creation order, so they are destroyed in the reverse one: the window first,
    // and last the control, whose destruction closes the port.
    std::unique_ptr<ControlEngine> m_engine;
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<ProgramFileCommands> m_files;
    WindowMenu* m_windowMenu = nullptr;         // a child of the main window
    AboutDialog* m_aboutDialog = nullptr;       // a child of the main window
    HostCheckDialog* m_hostCheck = nullptr;     // a dialog of its own, owned by the main window
    WireMonitorWindow* m_wireMonitor = nullptr; // a window of its own, owned by the main window
};
