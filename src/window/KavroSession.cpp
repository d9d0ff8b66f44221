#include "window/KavroSession.h"

#include "config/Settings.h"
#include "device/LinuxPortListProvider.h"
#include "device/PortDiscovery.h"
#include "device/PortName.h"
#include "device/PortNames.h"
#include "device/PortNumberText.h"
#include "engine/ControlEngine.h"
#include "text/IniFile.h"
#include "window/PanelBinding.h"
#include "window/ProgramFileCommands.h"
#include "window/TAboutBox.h"
#include "window/TDataModule1.h"
#include "window/TMainForm.h"
#include "window/TMy.h"
#include "window/WindowMenu.h"

#include <QEvent>

namespace {

StartupEnvironment withDefaults(StartupEnvironment environment) {
    if (!environment.makeDevice)
        environment.makeDevice = [] { return SerialDevice::createSystemDevice(); };
    if (!environment.findUserFilesPath)
        environment.findUserFilesPath = [] { return KavroUserFilesPath(); };
    if (!environment.makePortList)
        environment.makePortList = [](const QString& settingsFile) {
            return std::make_unique<LinuxPortListProvider>(settingsFile);
        };
    return environment;
}

} // namespace

KavroSession::KavroSession(StartupEnvironment environment)
    : m_environment(withDefaults(std::move(environment))) {
    // The data module first: it owns the control and its Comm1, closed. Port n is looked up at
    // every open, so an edited [Ports] section takes effect at the next open.
    m_dataModule = std::make_unique<TDataModule1>(
        m_environment.makeDevice(),
        [this](int portNumber) {
            return DevicePathForPort(portNumber, ConfiguredPorts(settingsFilePath()));
        });
    // Then the main window with all its controls, then the late start-up.
    m_mainForm = std::make_unique<TMainForm>(engine().programMemory());
    FormCreate();
    LateStartup();
    // The About box shows the identity FormCreate read.
    m_aboutBox = new TAboutBox(m_identity, m_mainForm.get());
}

KavroSession::~KavroSession() {
    m_mainForm->removeEventFilter(this);
}

ControlEngine& KavroSession::engine() { return m_dataModule->engine(); }

CommPort& KavroSession::comm() { return m_dataModule->Comm1(); }

QString KavroSession::settingsFilePath() const {
    return m_environment.settingsFile.isEmpty() ? SettingsFilePath(m_userFilesPath)
                                                : m_environment.settingsFile;
}

void KavroSession::FormCreate() {
    m_identity = LoadAppIdentity();
    m_userFilesPath = m_environment.findUserFilesPath();
    m_files = std::make_unique<ProgramFileCommands>(engine(), m_mainForm.get(), m_userFilesPath);
    m_windowMenu = new WindowMenu(m_mainForm.get());
    m_windowMenu->systemMenu().UserFilesPath = m_userFilesPath;
    m_windowMenu->systemMenu().WebAddress = m_identity.WebAddress;
    m_windowMenu->systemMenu().ShowAbout = [this] { ShowAboutBox(); };
    m_mainForm->installEventFilter(this);
    connectPanel();
}

void KavroSession::LateStartup() {
    TMainForm& form = *m_mainForm;
    ControlEngine& control = engine();
    form.setPortEntries(PortListEntries(m_environment.makePortList(settingsFilePath())->ports()));
    const StoredSettings stored = LoadSettings(IniFile(settingsFilePath()));
    form.showSettings(stored.control);
    form.selectPortEntry(StoredPortNumber(stored.commPort));
    control.loadSettings(form.settings());
    if (!m_environment.port.isEmpty()) {
        openPortFromCommandLine();
    } else if (!form.portText().isEmpty()) {
        if (const std::optional<int> n = PortNumberFromText(form.portText())) {
            control.switchPort(*n);
            control.port().ApplyPortSettings();
        }
    }
    control.finishStartup();
    showPortInTitle();
}

// --port: the port the command line names is opened instead of the stored one, and selected in
// the port list when the list has it.
void KavroSession::openPortFromCommandLine() {
    ControlEngine& control = engine();
    const std::optional<PortChoice> port =
        ParsePortName(m_environment.port, ConfiguredPorts(settingsFilePath()));
    if (!port) {
        control.setPortLabel(QStringLiteral("Not a port: ") + m_environment.port);
        return;
    }
    m_mainForm->selectPortEntry(port->path.isEmpty() ? std::optional<int>(port->number)
                                                     : std::nullopt);
    if (port->path.isEmpty())
        control.switchPort(port->number);
    else
        control.switchPortToDevice(port->path, port->number);
    control.port().ApplyPortSettings();
}

void KavroSession::showPortInTitle() {
    const CommPort& port = comm();
    if (port.PortNum() == 0 && port.DevicePath().isEmpty())
        m_mainForm->setTitlePort(QString());
    else
        m_mainForm->setTitlePort(engine().port().portName());
}

void KavroSession::connectPanel() {
    TMainForm* form = m_mainForm.get();
    ConnectPanel(*form, engine());

    // The program files, the window menu and POWER OFF.
    connect(form, &TMainForm::loadFileRequested, this,
            [this](const QString& text) { m_files->LoadFileComboDblClick(text); });
    connect(form, &TMainForm::openFileRequested, this, [this, form] {
        m_files->SpeedButton2Click(
            [form](const QString& name) { form->setLoadFileTextSilently(name); });
    });
    connect(form, &TMainForm::saveRequested, this, [this] { m_files->SaveProgramFile(); });
    connect(form, &TMainForm::activated, this, &KavroSession::FormActivate);
    connect(form, &TMainForm::topBarContextMenuRequested, this, &KavroSession::ShowWindowMenu);
    connect(form, &TMainForm::powerOffRequested, this, &KavroSession::PowerButtonClick);
    connect(&engine(), &ControlEngine::portLabelChanged, this, &KavroSession::showPortInTitle);
}

void KavroSession::show() { m_mainForm->show(); }

void KavroSession::FormActivate() {
    if (!m_menuBuilt)
        m_windowMenu->BuildOnce(QString::fromLatin1(WindowMenu::kMainWindowOptions));
    m_menuBuilt = true;
}

void KavroSession::ShowWindowMenu(const QPoint& globalPos) {
    // A right-click on the top bar is a click into the window, so it counts as its activation
    // also where no window manager reports one (a bare X server).
    FormActivate();
    m_windowMenu->popup(globalPos);
}

void KavroSession::PowerButtonClick() {
    IniFile file(settingsFilePath());
    const QString error =
        SaveSettings(m_mainForm->settings(), m_mainForm->selectedPortEntry(), file);
    if (!error.isEmpty()) {
        if (m_environment.reportError)
            m_environment.reportError(error);
        else
            ShowMessageBox(QStringLiteral("Error"), error, m_mainForm.get());
        return;  // the window stays open
    }
    m_mainForm->close();
}

void KavroSession::ShowAboutBox() { m_aboutBox->exec(); }

// Closing the main window ends the program, but the event loop can only end once a punch or a
// received block that runs the window's events from inside has returned. Both stop at their
// next check, as after RESET, so the program ends without waiting for them.
bool KavroSession::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_mainForm.get() && event->type() == QEvent::Close)
        engine().state().StopRequested = true;
    return QObject::eventFilter(watched, event);
}
