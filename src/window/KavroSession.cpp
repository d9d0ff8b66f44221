#include "window/KavroSession.h"

#include "window/TDataModule1.h"
#include "window/ProgramFileCommands.h"
#include "window/TMainForm.h"
#include "window/TMy.h"
#include "device/CommPort.h"
#include "device/LinuxPortListProvider.h"
#include "engine/PortControl.h"
#include "device/PortDiscovery.h"
#include "device/PortNames.h"
#include "device/PortNumberText.h"
#include "device/PosixSerialDevice.h"
#include "config/AppIdentity.h"
#include "text/IniFile.h"
#include "config/Settings.h"
#include "window/TAboutBox.h"
#include "window/WindowMenu.h"
#include "engine/TransferController.h"
#include "engine/TransferState.h"

#include <QEvent>

namespace {

StartupEnvironment withDefaults(StartupEnvironment environment) {
    if (!environment.makeDevice)
        environment.makeDevice = [] { return std::make_unique<PosixSerialDevice>(); };
    if (!environment.loadAppIdentity)
        environment.loadAppIdentity = [] { return LoadAppIdentity(); };
    if (!environment.makePortList)
        environment.makePortList = [](const QString& settingsFile) {
            return std::make_unique<LinuxPortListProvider>(settingsFile);
        };
    return environment;
}

} // namespace

KavroSession::KavroSession(StartupEnvironment environment)
    : m_environment(withDefaults(std::move(environment))) {
    // The data module first: it owns Comm1, closed. Port n is looked up at every open, so an
    // edited [Ports] section takes effect at the next open.
    m_dataModule = std::make_unique<TDataModule1>(
        m_environment.makeDevice(),
        [this](int portNumber) {
            return DevicePathForPort(portNumber, ConfiguredPorts(settingsFilePath()));
        });
    // Then the main window with all its controls, then the late start-up.
    m_mainForm = std::make_unique<TMainForm>();
    FormCreate();
    LateStartup();
    // The About box reads the identity values that FormCreate set.
    m_aboutBox = new TAboutBox(m_mainForm.get());
}

KavroSession::~KavroSession() {
    m_mainForm->removeEventFilter(this);
}

CommPort& KavroSession::comm() { return m_dataModule->Comm1(); }

QString KavroSession::settingsFilePath() const { return SettingsFilePath(m_userFilesPath); }

void KavroSession::FormCreate() {
    m_userFilesPath = m_environment.loadAppIdentity();
    m_port = std::make_unique<PortControl>(comm(), *m_mainForm);
    // Binds Comm1's receive event to the receiver.
    m_transfer = std::make_unique<TransferController>(comm(), *m_port, *m_mainForm);
    m_files = std::make_unique<ProgramFileCommands>(*m_mainForm, m_mainForm.get(), m_userFilesPath);
    m_windowMenu = new WindowMenu(m_mainForm.get());
    m_windowMenu->systemMenu().UserFilesPath = m_userFilesPath;
    m_windowMenu->systemMenu().ShowAbout = [this] { ShowAboutBox(); };
    connect(m_mainForm.get(), &TMainForm::topBarContextMenuRequested, this,
            &KavroSession::ShowWindowMenu);
    m_mainForm->installEventFilter(this);
    wireHandlers();
}

void KavroSession::LateStartup() {
    FillPortCombo(*m_mainForm, *m_environment.makePortList(settingsFilePath()));
    LoadSettings(*m_mainForm, IniFile(settingsFilePath()));
    const QString portText = m_mainForm->editText(PickList::CommPort);
    if (!portText.isEmpty()) {
        if (const std::optional<int> n = PortNumberFromText(portText)) {
            m_port->SwitchPort(*n);
            m_port->ApplyPortSettings();
        }
    }
    Transfer.StartupDone = true;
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
    const QString error = SaveSettings(*m_mainForm, file);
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
        Transfer.StopRequested = true;
    return QObject::eventFilter(watched, event);
}

void KavroSession::wireHandlers() {
    TransferCommands& commands = m_transfer->commands();
    ProgramPunch& punch = m_transfer->punch();
    PortControl& port = *m_port;
    TMainForm& form = *m_mainForm;

    TMainForm::Handlers h;
    h.FormActivate = [this] { FormActivate(); };
    h.ReadButtonClick = [&commands] { commands.ReadButtonClick(); };
    h.PunchButtonClick = [&punch] { punch.PunchButtonClick(); };
    h.ResetButtonClick = [&commands] { commands.ResetButtonClick(); };
    h.DeleteButtonClick = [&commands] { commands.DeleteButtonClick(); };
    h.PowerButtonClick = [this] { PowerButtonClick(); };
    h.Button1Click = [&punch] { punch.Button1Click(); };
    h.CTSOnClick = [&port] { port.SetRtsLine(true); };
    h.CTSOffClick = [&port] { port.SetRtsLine(false); };
    h.XonButtonClick = [&commands] { commands.XonButtonClick(); };
    h.XoffButtonClick = [&commands] { commands.XoffButtonClick(); };
    h.EndCharClick = [&punch] { punch.EndCharClick(); };
    h.DTROnButtonClick = [&port] { port.SetDtrLine(true); };
    h.DTROffButtonClick = [&port] { port.SetDtrLine(false); };
    h.CommPortComboChange = [&port] { port.CommPortComboChange(); };
    h.Switch1Switch = [&commands] { commands.Switch1Switch(); };
    h.Switch2Switch = [&commands] { commands.Switch2Switch(); };
    h.LoadFileComboDblClick = [this, &form] { m_files->LoadFileComboDblClick(form.loadFileText()); };
    h.SpeedButton2Click = [this, &form] {
        m_files->SpeedButton2Click([&form](const QString& name) { form.setLoadFileTextSilently(name); });
    };
    h.MenuItem1Click = [this] { m_files->SaveProgramFile(); };
    h.DripFeedTimerTimer = [&commands] { commands.DripFeedTimerTimer(); };
    h.RepeatTimerTimer = [&commands] { commands.RepeatTimerTimer(); };
    form.setHandlers(std::move(h));
}
