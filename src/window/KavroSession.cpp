#include "window/KavroSession.h"

#include "config/Settings.h"
#include "device/naming/LinuxPortListProvider.h"
#include "device/naming/PortDiscovery.h"
#include "device/naming/PortName.h"
#include "device/naming/PortNames.h"
#include "device/naming/PortNumberText.h"
#include "engine/ControlEngine.h"
#include "text/IniFile.h"
#include "window/AboutDialog.h"
#include "window/MainWindow.h"
#include "window/MessageDialog.h"
#include "window/HostCheckDialog.h"
#include "window/PanelBinding.h"
#include "window/ProgramFileCommands.h"
#include "window/WindowMenu.h"
#include "window/WireMonitorWindow.h"

#include <QEvent>
#include <QFileInfo>
#include <QShortcut>
#include <QTimer>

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
    // The control first, with its port closed. Port n is looked up at
    // every open, so an edited [Ports] section takes effect at the next open.
    m_engine = std::make_unique<ControlEngine>(m_environment.makeDevice(), [this](int portNumber) {
        return DevicePathForPort(portNumber, configuredPorts());
    });
    // The window's control knows [Ports] for typed device paths, and waits for a lost port.
    engine().setConfiguredPorts([this] { return configuredPorts(); });
    engine().setWaitForLostPort(true);
    // Then the main window with all its controls, then the settings and the port.
    m_mainWindow = std::make_unique<MainWindow>(engine().programMemory());
    createWindowParts();
    loadSettingsAndOpenPort();
    // The About box shows the identity createWindowParts read.
    m_aboutDialog = new AboutDialog(m_identity, m_mainWindow.get());
}

KavroSession::~KavroSession() {
    m_mainWindow->removeEventFilter(this);
}

ControlEngine& KavroSession::engine() {
    return *m_engine;
}

CommPort& KavroSession::comm() {
    return m_engine->comm();
}

// [Ports], read again only when the settings file has changed.
QMap<int, QString> KavroSession::configuredPorts() {
    if (!m_configuredPorts || m_configuredPorts->path() != settingsFilePath())
        m_configuredPorts.emplace(settingsFilePath());
    return m_configuredPorts->ports();
}

QString KavroSession::settingsFilePath() const {
    return m_environment.settingsFile.isEmpty() ? SettingsFilePath(m_userFilesPath)
                                                : m_environment.settingsFile;
}

void KavroSession::createWindowParts() {
    m_identity = LoadAppIdentity();
    m_userFilesPath = m_environment.findUserFilesPath();
    m_files = std::make_unique<ProgramFileCommands>(engine(), m_mainWindow.get(), m_userFilesPath);
    m_files->setConfirmation([this](const QString& text) { m_mainWindow->showStatusText(text); });
    m_windowMenu = new WindowMenu(m_mainWindow.get());
    m_windowMenu->systemMenu().UserFilesPath = m_userFilesPath;
    m_windowMenu->systemMenu().WebAddress = m_identity.WebAddress;
    m_windowMenu->systemMenu().ShowAbout = [this] { showAboutDialog(); };
    m_windowMenu->systemMenu().ShowLineCheck = [this] { m_mainWindow->showLineCheck(); };
    m_windowMenu->systemMenu().ShowWireMonitor = [this] { showWireMonitor(); };
    connect(m_windowMenu, &WindowMenu::controlChosen, this, &KavroSession::chooseControl);
    m_windowMenu->systemMenu().ShowHostCheck = [this] { showHostCheck(); };
    auto* monitorKey = new QShortcut(QKeySequence(Qt::Key_F2), m_mainWindow.get());
    monitorKey->setObjectName(QStringLiteral("WireMonitorShortcut"));
    monitorKey->setContext(Qt::ApplicationShortcut);
    connect(monitorKey, &QShortcut::activated, this, &KavroSession::showWireMonitor);
    m_mainWindow->installEventFilter(this);
    connectPanel();
}

void KavroSession::loadSettingsAndOpenPort() {
    MainWindow& form = *m_mainWindow;
    ControlEngine& control = engine();
    m_portList = m_environment.makePortList(settingsFilePath());
    form.setPortEntries(PortListEntries(m_portList->ports()));
    // The settings file is read once here. One that exists but cannot be read gives the defaults,
    // and the operator is told once the window shows.
    const IniFile settings(settingsFilePath());
    const StoredSettings stored = LoadSettings(settings);
    if (const std::optional<QString> problem = settings.readError())
        m_startupProblem = QStringLiteral("Cannot read %1: %2; using defaults")
                               .arg(QFileInfo(settingsFilePath()).absoluteFilePath(), *problem);
    // Values the file holds that the control cannot take: the operator is told what is used.
    for (const SettingsProblem& wrong : stored.problems) {
        const QString told = QStringLiteral("%1: %2").arg(wrong.key, wrong.message);
        m_startupProblem =
            m_startupProblem.isEmpty() ? told : m_startupProblem + QStringLiteral("; ") + told;
    }
    form.showSettings(stored.control);
    form.selectPortEntry(StoredPortNumber(stored.commPort));
    // The control takes the settings as the panel shows them (a stored value its lists lack
    // selects nothing), with every key the panel has no control for as stored.
    ControlSettings shown = stored.control;
    form.applyTo(shown);
    control.loadSettings(shown);
    if (!m_environment.port.isEmpty()) {
        openNamedPort(m_environment.port);
    } else if (!form.portText().isEmpty()) {
        if (const std::optional<int> n = PortNumberFromText(form.portText())) {
            control.switchPort(*n);
            control.applyPortSettings();
        }
    } else if (stored.commPort.startsWith(QLatin1Char('/'))) {
        // A device path typed into the list at an earlier run: opened as --port opens one, and
        // stored again by POWER OFF.
        openNamedPort(stored.commPort);
        m_typedPort = stored.commPort;
    }
    control.finishStartup();
    showPortInTitle();
    showControl();
    m_portScanTimer = new QTimer(this);
    m_portScanTimer->setObjectName(QStringLiteral("PortScanTimer"));
    m_portScanTimer->setInterval(kPortScanIntervalMs);
    connect(m_portScanTimer, &QTimer::timeout, this, [this] {
        // An open drop-down is not changed under the operator's pointer; it was scanned when it
        // opened.
        if (!m_mainWindow->isPortListOpen())
            rescanPorts();
    });
    m_portScanTimer->start();
}

void KavroSession::rescanPorts() {
    if (m_portList)
        m_mainWindow->updatePortEntries(PortListEntries(m_portList->ports()));
}

// --port: the port the command line names is opened instead of the stored one, and selected in
// the port list when the list has it.
void KavroSession::openNamedPort(const QString& name) {
    ControlEngine& control = engine();
    const std::optional<PortChoice> port = ParsePortName(name, configuredPorts());
    if (!port) {
        control.setPortLabel(QStringLiteral("Not a port: ") + name);
        return;
    }
    m_mainWindow->selectPortEntry(port->path.isEmpty() ? std::optional<int>(port->number)
                                                       : std::nullopt);
    if (port->path.isEmpty())
        control.switchPort(port->number);
    else
        control.switchPortToDevice(port->path, port->number);
    control.applyPortSettings();
}

// The control played changes at once (a running transfer ends as by RESET) and the title names it.
void KavroSession::chooseControl(ControlFamily family) {
    ControlSettings s = engine().settings();
    s.control = family;
    engine().setSettings(s);
    showControl();
}

void KavroSession::showControl() {
    const ControlFamily family = engine().settings().control;
    m_mainWindow->setTitleControl(ControlFamilyText::title(family));
    if (m_windowMenu)
        m_windowMenu->showControl(family);
}

void KavroSession::showPortInTitle() {
    const CommPort& port = comm();
    if (port.PortNum() == 0 && port.DevicePath().isEmpty())
        m_mainWindow->setTitlePort(QString());
    else
        m_mainWindow->setTitlePort(engine().portName());
}

void KavroSession::connectPanel() {
    MainWindow* form = m_mainWindow.get();
    ConnectPanel(*form, engine());

    // The program files, the window menu and POWER OFF.
    connect(form, &MainWindow::loadFileRequested, this,
            [this](const QString& text) { m_files->loadFromLoadFileBox(text); });
    connect(form, &MainWindow::openFileRequested, this, [this, form] {
        m_files->chooseAndLoadFile(
            [form](const QString& name) { form->setLoadFileTextSilently(name); });
    });
    connect(form, &MainWindow::saveRequested, this, [this] { m_files->SaveProgramFile(); });
    connect(form, &MainWindow::referenceLoadRequested, this, &KavroSession::loadReference);
    connect(form, &MainWindow::portListOpening, this, &KavroSession::rescanPorts);
    // After the control has switched (ConnectPanel connected it first).
    connect(form, &MainWindow::portChosen, this, &KavroSession::onPortChosen);
    connect(form, &MainWindow::activated, this, &KavroSession::onActivated);
    connect(form, &MainWindow::topBarContextMenuRequested, this, &KavroSession::showWindowMenu);
    connect(form, &MainWindow::powerOffRequested, this, &KavroSession::onPowerOff);
    connect(&engine(), &ControlEngine::portLabelChanged, this, &KavroSession::showPortInTitle);
}

void KavroSession::show() {
    m_mainWindow->show();
    if (!m_startupProblem.isEmpty())
        QTimer::singleShot(0, this, [this] { report(std::exchange(m_startupProblem, QString())); });
}

// A failure no operation handles: the message box, over the main window.
void KavroSession::report(const QString& text) {
    if (m_environment.reportError)
        m_environment.reportError(text);
    else
        ShowMessageBox(QStringLiteral("Error"), text, m_mainWindow.get());
}

void KavroSession::showWireMonitor() {
    if (!m_wireMonitor)
        m_wireMonitor = new WireMonitorWindow(engine(), m_mainWindow.get());
    m_wireMonitor->showAndRaise();
}

void KavroSession::showHostCheck() {
    if (!m_hostCheck)
        m_hostCheck = new HostCheckDialog(engine(), m_mainWindow.get());
    m_hostCheck->showAndRaise();
}

void KavroSession::onActivated() {
    if (!m_menuBuilt) {
        m_windowMenu->BuildOnce(QString::fromLatin1(WindowMenu::kMainWindowOptions));
        m_windowMenu->AddControlChoice(engine().settings().control);
    }
    m_menuBuilt = true;
}

void KavroSession::showWindowMenu(const QPoint& globalPos) {
    // A right-click on the top bar is a click into the window, so it counts as its activation
    // also where no window manager reports one (a bare X server).
    onActivated();
    m_windowMenu->popup(globalPos);
}

void KavroSession::onPowerOff() {
    IniFile file(settingsFilePath());
    const QString error = SaveSettings(engine().settings(), portToStore(), file);
    if (!error.isEmpty()) {
        report(error);
        return; // the window stays open
    }
    m_mainWindow->close();
}

void KavroSession::showAboutDialog() {
    m_aboutDialog->exec();
}

void KavroSession::loadReference() {
    m_files->LoadReferenceFile(
        [this](const QStringList& lines) { m_mainWindow->setReferenceLines(lines); });
}

// A port typed into the list (rather than picked) is remembered once it has opened, so POWER OFF
// stores it as it stores a picked entry. Picking an entry, or a typed text that opens nothing,
// forgets it.
void KavroSession::onPortChosen(const QString& text) {
    m_typedPort.reset();
    if (!engine().isStartupDone() || m_mainWindow->selectedPortEntry() || !comm().Active())
        return;
    // The control switched only when the text names a port; it is open now.
    if (!PortNumberFromText(text) && !ParsePortName(text, configuredPorts()))
        return;
    const int number = comm().PortNum();
    if (number <= 0) {
        m_typedPort = comm().DevicePath();
        return;
    }
    for (const QString& entry : m_mainWindow->portEntries()) {
        if (PortNumberFromText(entry) == number) {
            m_typedPort = entry;
            return;
        }
    }
    m_typedPort = QString::number(number);
}

std::optional<QString> KavroSession::portToStore() const {
    if (const std::optional<QString> entry = m_mainWindow->selectedPortEntry())
        return entry;
    return m_typedPort;
}

// Closing the main window ends the program; a punch that runs ends with it, its end character
// sent at once, so the host is not left waiting for one.
bool KavroSession::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_mainWindow.get() && event->type() == QEvent::Close)
        engine().stopPunchNow();
    return QObject::eventFilter(watched, event);
}
