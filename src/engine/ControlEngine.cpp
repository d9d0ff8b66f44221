#include "engine/ControlEngine.h"

#include "engine/TransferSummary.h"

ControlEngine::ControlEngine(std::unique_ptr<SerialDevice> device, PortPathResolver resolver,
                             QObject* parent)
    : QObject(parent), m_comm(std::make_unique<CommPort>(std::move(device), std::move(resolver))),
      m_port(*m_comm, *this), m_commands(*m_comm, m_port, *this),
      m_receiver(*m_comm, *this, m_commands), m_punch(*m_comm, m_port, *this, m_commands) {
    m_comm->setTap(&m_recorder);
    m_dripFeedTimer.setObjectName(QStringLiteral("DripFeedTimer"));
    m_dripFeedTimer.setParent(this);
    m_repeatTimer.setObjectName(QStringLiteral("RepeatTimer"));
    m_repeatTimer.setParent(this);
    m_dripFeedTimer.setInterval(kFeedHoldIntervalMs);
    m_repeatTimer.setInterval(kRepeatIntervalMs);
    m_portReturnTimer.setObjectName(QStringLiteral("PortReturnTimer"));
    m_portReturnTimer.setParent(this);
    m_portReturnTimer.setInterval(kPortReturnPollMs);
    connect(&m_portReturnTimer, &QTimer::timeout, this, &ControlEngine::checkLostPort);
    connect(&m_dripFeedTimer, &QTimer::timeout, this,
            [this] { guarded([this] { m_commands.DripFeedTimerTimer(); }); });
    connect(&m_repeatTimer, &QTimer::timeout, this,
            [this] { guarded([this] { m_commands.RepeatTimerTimer(); }); });
    connect(m_comm.get(), &CommPort::RxChar, this,
            [this](int count) { guarded([this, count] { m_receiver.Comm1RxChar(count); }); });
    connect(m_comm.get(), &CommPort::DeviceLost, this, &ControlEngine::onDeviceLost);
    // A network endpoint's host came or went, or asked for other line settings: the label says so.
    connect(m_comm.get(), &CommPort::EndpointChanged, this, [this] { m_port.ShowOpened(); });
    connect(&m_recorder, &WireRecorder::overrunExceeded, this, &ControlEngine::onOverrun);
    m_alarmTimer.setObjectName(QStringLiteral("AlarmTimer"));
    m_alarmTimer.setParent(this);
    m_alarmTimer.setSingleShot(true);
    m_alarmTimer.setInterval(kAlarmIntervalMs);
    connect(&m_alarmTimer, &QTimer::timeout, this, &ControlEngine::showWaitingAlarm);
    m_recorder.setSetup(wireSetup(WireSetup::Transfer::None));
}

// The timers and the port go before the parts that use them; a transfer still running is over.
ControlEngine::~ControlEngine() {
    m_dripFeedTimer.stop();
    m_repeatTimer.stop();
    m_portReturnTimer.stop();
    m_alarmTimer.stop();
    m_recorder.disconnect(this);
    m_comm->disconnect(this);
    m_comm.reset();
}

void ControlEngine::loadSettings(const ControlSettings& settings) {
    m_settings = settings;
    m_comm->SetEmulateLineRate(settings.emulateLineRate);
    m_state.FormatType = settings.formatType;
    m_commands.Switch1Switch();
    m_recorder.setSetup(wireSetup(WireSetup::Transfer::None));
}

void ControlEngine::setSettings(const ControlSettings& settings) {
    const ControlSettings before = m_settings;
    m_settings = settings;
    m_comm->SetEmulateLineRate(settings.emulateLineRate);
    if (settings.fastDripFeed != before.fastDripFeed)
        m_commands.Switch1Switch();
    if (settings.dripFeed != before.dripFeed)
        m_commands.Switch2Switch();
    m_recorder.setSetup(wireSetup(WireSetup::Transfer::None));
}

void ControlEngine::setReferenceText(const QStringList& lines) {
    m_reference = lines;
}

bool ControlEngine::lamp(Lamp which) const {
    return m_lamps[static_cast<int>(which)];
}

WireSetup ControlEngine::wireSetup(WireSetup::Transfer transfer) const {
    const ControlSettings& s = m_settings;
    WireSetup w;
    w.transfer = transfer;
    w.tapeCode = m_commands.SelectedFormatType();
    w.flow = s.handshake == Handshake::XonXoff  ? WireSetup::Flow::XonXoff
             : s.handshake == Handshake::CtsRts ? WireSetup::Flow::RtsCts
                                                : WireSetup::Flow::None;
    // As the port is set when the settings are applied (the same fallbacks).
    w.baud = s.baudRate.value_or(2400);
    w.dataBits = s.dataBits.value_or(8);
    w.stopBits = s.stopBits.value_or(1);
    w.parity = s.parity == Parity::Even ? 'E' : s.parity == Parity::Odd ? 'O' : 'N';
    w.overrunLimit = s.overrunLimit;
    return w;
}

QString ControlEngine::transferSummary() const {
    if (!m_lastTransfer)
        return QString();
    return TransferSummaryText(*m_lastTransfer, m_lastEndReason, m_counters, transferElapsedMs(),
                               m_recorder.stats());
}

void ControlEngine::onOverrun(const WireHold& hold) {
    const QString text = OverrunAlarmText(hold, m_recorder.stats().setup.overrunLimit);
    m_recorder.recordAlarm(text);
    m_waitingAlarm = text;
    if (!m_alarmTimer.isActive())
        showWaitingAlarm();
}

void ControlEngine::showWaitingAlarm() {
    if (m_waitingAlarm.isEmpty())
        return;
    const QString text = std::exchange(m_waitingAlarm, QString());
    setStatusText(text);
    emit statusAlarm(text);
    m_alarmTimer.start();
}

qint64 ControlEngine::transferElapsedMs() const {
    if (!m_transferClock.isValid())
        return 0;
    return m_transferEndedMs >= 0 ? m_transferEndedMs : m_transferClock.elapsed();
}

// ---- keys ----

void ControlEngine::read() {
    guarded([this] { m_commands.ReadButtonClick(); });
}
void ControlEngine::reset() {
    m_commands.ResetButtonClick();
}
void ControlEngine::deleteProgram() {
    m_commands.DeleteButtonClick();
}
void ControlEngine::startPunch() {
    guarded([this] { m_punch.PunchButtonClick(); });
}
void ControlEngine::sendTestProgram() {
    m_punch.Button1Click();
}
void ControlEngine::sendEndCharacter() {
    m_punch.EndCharClick();
}
void ControlEngine::setRts(bool on) {
    m_port.SetRtsLine(on);
}
void ControlEngine::setDtr(bool on) {
    m_port.SetDtrLine(on);
}
void ControlEngine::sendXon() {
    m_commands.XonButtonClick();
}
void ControlEngine::sendXoff() {
    m_commands.XoffButtonClick();
}
void ControlEngine::switchPort(int n) {
    m_port.SwitchPort(n);
}

void ControlEngine::switchPortToDevice(const QString& path, int number) {
    m_port.SwitchToDevice(path, number);
}

void ControlEngine::choosePort(const QString& portListText) {
    m_port.CommPortComboChange(portListText);
}

void ControlEngine::finishStartup() {
    m_state.StartupDone = true;
}

// ---- port names and a lost port ----

QMap<int, QString> ControlEngine::configuredPorts() const {
    return m_configuredPorts ? m_configuredPorts() : QMap<int, QString>();
}

void ControlEngine::setWaitForLostPort(bool on, SerialDeviceScan scan) {
    m_waitForLostPort = on;
    m_deviceScan = scan ? std::move(scan) : SerialDeviceScan(&ScanSystemSerialDevices);
    if (!on)
        stopWaitingForPort();
    else if (m_comm->Active())
        m_openedDevice = DeviceIdentity::of(m_comm->resolvedPath(), m_deviceScan);
}

void ControlEngine::notePortOpened() {
    stopWaitingForPort();
    if (m_waitForLostPort)
        m_openedDevice = DeviceIdentity::of(m_comm->resolvedPath(), m_deviceScan);
}

void ControlEngine::stopWaitingForPort() {
    m_lostDevice.reset();
    m_portReturnTimer.stop();
}

void ControlEngine::checkLostPort() {
    if (!m_lostDevice || m_comm->Active()) {
        stopWaitingForPort();
        return;
    }
    const QString path = m_lostDevice->locate(m_deviceScan);
    if (path.isEmpty())
        return;
    // Back under another name (the same adapter, by its serial number): open that device, still
    // as the port the operator chose.
    if (path != m_comm->resolvedPath())
        m_comm->SetDevicePath(path);
    m_port.OpenPort();
    if (!m_comm->Active()) {
        // Not ready yet (its permissions may still be being set): the next look tries again.
        m_port.ShowWaitingForDevice();
        return;
    }
    m_port.ApplyPortSettings();
    m_port.ShowPortStatus();
    emit portReturned();
}

// ---- what the panel shows ----

void ControlEngine::setStatusText(const QString& text) {
    // An alarm still waiting is older than this text.
    m_waitingAlarm.clear();
    m_statusText = text;
    emit statusTextChanged(text);
}

void ControlEngine::setPortLabel(const QString& text) {
    m_portLabel = text;
    emit portLabelChanged(text);
}

void ControlEngine::setLamp(Lamp which, bool on) {
    m_lamps[static_cast<int>(which)] = on;
    emit lampChanged(which, on);
}

void ControlEngine::setActiveLine(int n) {
    if (m_memory.isEmpty())
        m_memory.appendLine(QString());
    m_activeLine = qBound(0, n, m_memory.lineCount() - 1);
    emit activeLineChanged(m_activeLine);
    processEvents();
}

void ControlEngine::setEditIndicator(bool on) {
    if (m_editIndicator == on)
        return;
    m_editIndicator = on;
    emit editIndicatorChanged(on);
}

void ControlEngine::clearErrors() {
    m_errors.clear();
    emit errorsCleared();
}

void ControlEngine::addError(const QString& entry) {
    m_errors.append(entry);
    emit errorAdded(entry);
}

void ControlEngine::setDripFeedTimerActive(bool active) {
    if (!active)
        m_dripFeedTimer.stop();
    else if (!m_dripFeedTimer.isActive())
        m_dripFeedTimer.start();
}

void ControlEngine::setDripFeedInterval(int ms) {
    m_dripFeedTimer.setInterval(ms);
}

void ControlEngine::setRepeatTimerActive(bool active) {
    if (!active)
        m_repeatTimer.stop();
    else if (!m_repeatTimer.isActive())
        m_repeatTimer.start();
}

void ControlEngine::processEvents() {
    m_eventPass.run();
    emit pendingEventsProcessed();
}

// ---- transfers ----

quint64 ControlEngine::beginTransfer(TransferKind kind) {
    endTransfer(EndReason::Superseded);
    m_activeTransfer = kind;
    m_pendingEndReason.reset();
    m_counters = TransferCounters{};
    m_transferClock.start();
    m_transferEndedMs = -1;
    m_lastTransfer = kind;
    m_lastEndReason.reset();
    m_recorder.beginTransfer(wireSetup(kind == TransferKind::Read ? WireSetup::Transfer::Read
                                                                  : WireSetup::Transfer::Punch));
    emit transferStarted(kind);
    return ++m_transferSerial;
}

void ControlEngine::endTransfer(EndReason reason) {
    if (!m_activeTransfer)
        return;
    const TransferKind kind = *m_activeTransfer;
    m_activeTransfer.reset();
    m_transferEndedMs = m_transferClock.elapsed();
    m_lastEndReason = reason;
    m_waitingAlarm.clear(); // the summary that follows is newer
    m_recorder.endTransfer(QString::fromLatin1(EndReasonName(reason)));
    emit transferEnded(kind, reason);
}

void ControlEngine::endTransferIfCurrent(quint64 serial, EndReason reason) {
    if (serial == m_transferSerial)
        endTransfer(reason);
}

std::optional<EndReason> ControlEngine::takeNotedEndReason() {
    return std::exchange(m_pendingEndReason, std::nullopt);
}

void ControlEngine::stopForFullMemory(bool outOfMemory) {
    const qint64 lines = m_memory.lineCount();
    const qint64 megabytes =
        (m_memory.memoryBytes() + ControlSettings::kMegabyte / 2) / ControlSettings::kMegabyte;
    m_state.StopRequested = true;
    m_state.Punching = false;
    noteEndReason(EndReason::MemoryFull);
    try {
        m_commands.ResetButtonClick();
    } catch (const std::bad_alloc&) {
        endTransfer(EndReason::MemoryFull); // stopped all the same: StopRequested is set
    }
    setStatusText(QStringLiteral("%1 (%2 lines, %3 MB): transfer stopped")
                      .arg(outOfMemory ? QStringLiteral("Out of memory")
                                       : QStringLiteral("Program memory full"))
                      .arg(lines)
                      .arg(megabytes));
}

void ControlEngine::onDeviceLost(const QString& message) {
    if (m_waitForLostPort) {
        // The transfer is over as after RESET, so nothing resumes when the device returns: a
        // punch stops at its next line, received bytes are discarded until the next READ, and
        // neither the drip feed nor the repeat cycle runs on.
        m_state.StopRequested = true;
        m_state.FeedHold = false;
        setEditIndicator(false);
        setDripFeedTimerActive(false);
        setRepeatTimerActive(false);
        m_lostDevice = m_openedDevice.path.isEmpty()
                           ? DeviceIdentity{m_comm->resolvedPath(), QString()}
                           : m_openedDevice;
        m_port.ShowWaitingForDevice();
        m_portReturnTimer.start();
    } else {
        m_port.ShowDeviceLost(message);
    }
    emit portLost(message);
    endTransfer(EndReason::PortLost);
}
