#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class PortControl;
class PortListProvider;
class ProgramFileCommands;
class SerialDevice;
class TAboutBox;
class TDataModule1;
class TMainForm;
class TransferController;
class WindowMenu;
class CommPort;
class QPoint;

// What start-up takes from the machine; tests replace these.
struct StartupEnvironment {
    // The device behind Comm1 (a QSerialPort by default).
    std::function<std::unique_ptr<SerialDevice>()> makeDevice;
    // The user files folder (by default the identity step finds it); called once.
    std::function<QString()> loadAppIdentity;
    // The port map and device list for the port list, given the settings file's path.
    std::function<std::unique_ptr<PortListProvider>(const QString& settingsFile)> makePortList;
    // Reports a failure no operation handles (a settings file that cannot be written).
    std::function<void(const QString& text)> reportError;
};

// One run of the program: creates the data module, the main window and the late start-up in
// their order, wires every panel event to its operation, and ends by POWER OFF or by closing the
// main window.
class KavroSession : public QObject {
    Q_OBJECT
public:
    explicit KavroSession(StartupEnvironment environment = {});
    ~KavroSession() override;

    // Shows the main window; showing it redraws the program view once.
    void show();

    TMainForm& mainForm() { return *m_mainForm; }
    CommPort& comm();
    PortControl& port() { return *m_port; }
    TransferController& transfer() { return *m_transfer; }
    ProgramFileCommands& files() { return *m_files; }
    WindowMenu& windowMenu() { return *m_windowMenu; }
    TAboutBox& aboutBox() { return *m_aboutBox; }
    const QString& userFilesPath() const { return m_userFilesPath; }
    bool menuBuilt() const { return m_menuBuilt; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void LateStartup();
    void wireHandlers();
    void FormActivate();
    void PowerButtonClick();
    void ShowWindowMenu(const QPoint& globalPos);
    void ShowAboutBox();
    QString settingsFilePath() const;

    StartupEnvironment m_environment;
    QString m_userFilesPath;
    bool m_menuBuilt = false;
    // Declared in creation order, so they are destroyed in the reverse one: the operations
    // first, then the window, and last the data module, whose destruction closes the port.
    std::unique_ptr<TDataModule1> m_dataModule;
    std::unique_ptr<TMainForm> m_mainForm;
    std::unique_ptr<PortControl> m_port;
    std::unique_ptr<TransferController> m_transfer;
    std::unique_ptr<ProgramFileCommands> m_files;
    WindowMenu* m_windowMenu = nullptr;  // a child of the main window
    TAboutBox* m_aboutBox = nullptr;     // a child of the main window
};
