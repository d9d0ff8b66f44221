#include "engine/ControlEngine.h"

#include "engine/TransferSummary.h"
#include "tape/ControlChars.h"
#include "tape/TapeCodes.h"

#include <QLocale>

namespace {

constexpr QLatin1StringView kPunchRunningText("PUNCH: a punch is running already");

} // namespace

ControlEngine::ControlEngine(std::unique_ptr<SerialDevice> device, PortPathResolver resolver,
                             QObject* parent)
    : QObject(parent), m_comm(std::make_unique<CommPort>(std::move(device), std::move(resolver))),
      m_port(*m_comm, *this), m_receiver(*m_comm, *this), m_punch(*m_comm, *this) {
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
            [this] { guarded([this] { dripFeedTick(); }); });
    connect(&m_repeatTimer, &QTimer::timeout, this, [this] { guarded([this] { repeatCycle(); }); });
    connect(m_comm.get(), &CommPort::RxChar, this,
            [this](int count) { guarded([this, count] { m_receiver.onBytesReceived(count); }); });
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
    m_punch.disconnect(this);
    m_recorder.disconnect(this);
    m_comm->disconnect(this);
    m_comm->disconnect(&m_punch);
    m_comm.reset();
}

// ---- settings ----

void ControlEngine::loadSettings(const ControlSettings& settings) {
    m_settings = settings;
    m_comm->SetEmulateLineRate(settings.emulateLineRate);
    m_formatType = settings.formatType;
    m_dripFeedTimer.setInterval(settings.fastDripFeed ? kFeedHoldFastIntervalMs
                                                      : kFeedHoldIntervalMs);
    m_recorder.setSetup(wireSetup(WireSetup::Transfer::None));
}

// "Speed" sets the drip feed's rate and "Drip Feed" switches it, at once, also in the middle of
// a transfer; neither touches the feed hold itself.
void ControlEngine::setSettings(const ControlSettings& settings) {
    const ControlSettings before = m_settings;
    m_settings = settings;
    m_comm->SetEmulateLineRate(settings.emulateLineRate);
    if (settings.fastDripFeed != before.fastDripFeed)
        m_dripFeedTimer.setInterval(settings.fastDripFeed ? kFeedHoldFastIntervalMs
                                                          : kFeedHoldIntervalMs);
    if (settings.dripFeed != before.dripFeed)
        setDripFeedTimerActive(settings.dripFeed);
    m_recorder.setSetup(wireSetup(WireSetup::Transfer::None));
}

void ControlEngine::setReferenceText(const QStringList& lines) {
    m_reference = lines;
}

void ControlEngine::loadProgram(const QStringList& lines) {
    endPunchFor(EndReason::Reset);
    m_memory.setLines(lines);
    setActiveLine(0);
}

bool ControlEngine::lamp(Lamp which) const {
    return m_lamps[static_cast<int>(which)];
}

WireSetup ControlEngine::wireSetup(WireSetup::Transfer transfer) const {
    const ControlSettings& s = m_settings;
    WireSetup w;
    w.transfer = transfer;
    w.tapeCode = s.tapeCode();
    w.flow = s.handshake == Handshake::XonXoff  ? WireSetup::Flow::XonXoff
             : s.handshake == Handshake::CtsRts ? WireSetup::Flow::RtsCts
                                                : WireSetup::Flow::None;
    w.baud = s.lineBaudRate();
    w.dataBits = s.lineDataBits();
    w.stopBits = s.lineStopBits();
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

qint64 ControlEngine::transferElapsedMs() const {
    if (!m_transferClock.isValid())
        return 0;
    return m_transferEndedMs >= 0 ? m_transferEndedMs : m_transferClock.elapsed();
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

// ---- the keys ----

void ControlEngine::read() {
    guarded([this] {
        endPunchFor(EndReason::Superseded);
        beginTransfer(TransferKind::Read);
        clearErrors();
        m_receiver.startProgram();
        m_mode = ControlMode::Reading;
        m_memory.clear();
        setEditIndicator(true);
        m_port.OpenPort();
        purgePort();
        applyPortSettings();
        m_formatType = m_settings.tapeCode();
        if (m_settings.handshake == Handshake::XonXoff)
            m_port.CommWriteChar(ControlChar::DC1);
        if (m_settings.handshake == Handshake::CtsRts)
            m_port.SetRtsLine(true);
        m_port.ShowPortStatus();
        setDripFeedTimerActive(m_settings.dripFeed);
    });
}

void ControlEngine::reset() {
    resetFor(EndReason::Reset);
}

// What RESET signals: DC4 and DC3 with Xon/Xoff, DC3 and RTS off with CTS/RTS, DC3 alone
// otherwise. A READ ends at once; a punch after the line being written, once its end character
// is out.
void ControlEngine::resetFor(EndReason reason) {
    m_mode = ControlMode::Stopped;
    applyPortSettings();
    if (!m_port.PortIsOpen())
        m_port.OpenPort();
    if (m_settings.handshake == Handshake::XonXoff)
        m_port.CommWriteChar(ControlChar::DC4);
    setEditIndicator(false);
    m_feedHold = false;
    m_port.CommWriteChar(ControlChar::DC3);
    if (m_settings.handshake == Handshake::CtsRts)
        m_port.SetRtsLine(false);
    setDripFeedTimerActive(false);
    setActiveLine(0);
    m_port.ShowPortStatus();
    if (m_punch.isRunning())
        m_punch.stop(reason);
    else
        endTransfer(reason);
}

void ControlEngine::deleteProgram() {
    endPunchFor(EndReason::Reset);
    purgePort();
    m_memory.clear();
}

void ControlEngine::startPunch() {
    if (m_punch.isRunning()) {
        setStatusText(kPunchRunningText);
        return;
    }
    guarded([this] {
        beginTransfer(TransferKind::Punch);
        m_mode = ControlMode::Listening; // no longer stopped; punching once RTS is on
        setXonLed(true);
        applyPortSettings();
        setEditIndicator(true);
        purgePort();
        m_port.ShowPortStatus();
        m_port.SetRtsLine(true);
        m_mode = ControlMode::Punching;
        m_formatType = m_settings.tapeCode();
        m_punch.start();
    });
}

void ControlEngine::stopPunchNow() {
    endPunchFor(EndReason::Reset);
}

void ControlEngine::endPunchFor(EndReason reason) {
    if (m_punch.isRunning())
        m_punch.finishNow(reason);
}

// The test program goes out in the tape code in force; it applies no settings and touches
// neither RTS nor the transfer. The port queues what the line cannot take yet.
void ControlEngine::sendTestProgram() {
    if (!m_comm->Active())
        return;
    const QByteArray encoded = EncodeTapeText(PunchJob::testProgram(), m_formatType);
    m_comm->WriteBuf(encoded.constData(), encoded.size());
    m_counters.bytesSent += encoded.size();
}

void ControlEngine::sendEndCharacter() {
    m_port.CommWriteChar(ControlChar::DC4);
}
void ControlEngine::setRts(bool on) {
    m_port.SetRtsLine(on);
}
void ControlEngine::setDtr(bool on) {
    m_port.SetDtrLine(on);
}

void ControlEngine::sendXon() {
    m_port.CommWriteChar(ControlChar::DC1);
    setXonLed(true);
}

void ControlEngine::sendXoff() {
    m_port.CommWriteChar(ControlChar::DC3);
    setXonLed(false);
}

void ControlEngine::setXonLed(bool on) {
    showLamp(Lamp::Xon, on);
}

// The repeat cycle: 2000 ms after a program received with the line check on, DELETE and READ.
void ControlEngine::repeatCycle() {
    setRepeatTimerActive(false);
    deleteProgram();
    read();
    setDripFeedTimerActive(m_settings.dripFeed);
}

// Pauses the host, or resumes it, by RTS (CTS/RTS and None) or by DC3 and DC1 (Xon/Xoff).
void ControlEngine::dripFeedTick() {
    if (m_feedHold) {
        if (m_hardwareHandshake)
            m_port.SetRtsLine(true);
        else
            sendXon();
        m_feedHold = false;
        m_punch.wake();
    } else {
        if (m_hardwareHandshake)
            m_port.SetRtsLine(false);
        else
            sendXoff();
        m_feedHold = true;
    }
}

void ControlEngine::holdHost(bool hold) {
    if (hold == m_feedHold)
        return;
    dripFeedTick();
}

void ControlEngine::closePort(bool linesOff) {
    m_mode = ControlMode::Stopped;
    m_feedHold = false;
    setEditIndicator(false);
    stopCycleTimers();
    if (linesOff && m_port.PortIsOpen()) {
        m_port.SetRtsLine(false);
        m_port.SetDtrLine(false);
    }
    m_port.ClosePort();
    showPortLabel(QStringLiteral("%1 closed").arg(m_port.portName()));
    if (m_punch.isRunning())
        m_punch.abort(EndReason::PortClosed);
    else
        endTransfer(EndReason::PortClosed);
}

void ControlEngine::stopCycleTimers() {
    setRepeatTimerActive(false);
    setDripFeedTimerActive(false);
}

void ControlEngine::purgePort() {
    m_comm->PurgeReadWrite();
}

void ControlEngine::switchPort(int n) {
    m_port.SwitchPort(n);
}

void ControlEngine::switchPortToDevice(const QString& path, int number) {
    m_port.SwitchToDevice(path, number);
}

void ControlEngine::choosePort(const QString& portListText) {
    if (m_startupDone)
        m_port.CommPortComboChange(portListText);
}

void ControlEngine::applyPortSettings() {
    m_port.ApplyPortSettings();
    m_formatType = m_settings.formatType;
    m_hardwareHandshake = m_settings.handshake != Handshake::XonXoff;
}

// ---- port names and a lost port ----

QMap<int, QString> ControlEngine::configuredPorts() const {
    return m_configuredPorts ? m_configuredPorts() : QMap<int, QString>();
}

void ControlEngine::setWaitForLostPort(bool on, SerialDeviceScan scan) {
    m_waitForLostPort = on;
    m_deviceScan = scan ? std::move(scan) : SerialDeviceScan(&ScanSystemSerialDevices);
    if (!on)
        portSwitching();
    else if (m_comm->Active())
        m_openedDevice = DeviceIdentity::of(m_comm->resolvedPath(), m_deviceScan);
}

void ControlEngine::portOpened() {
    portSwitching();
    if (m_waitForLostPort)
        m_openedDevice = DeviceIdentity::of(m_comm->resolvedPath(), m_deviceScan);
}

void ControlEngine::portSwitching() {
    m_lostDevice.reset();
    m_portReturnTimer.stop();
}

void ControlEngine::checkLostPort() {
    if (!m_lostDevice || m_comm->Active()) {
        portSwitching();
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
    applyPortSettings();
    m_port.ShowPortStatus();
    emit portReturned();
}

void ControlEngine::onDeviceLost(const QString& message) {
    if (m_waitForLostPort) {
        // The transfer is over as after RESET, so nothing resumes when the device returns:
        // received bytes are discarded until the next READ, and neither the drip feed nor the
        // repeat cycle runs on.
        m_mode = ControlMode::Stopped;
        m_feedHold = false;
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
    if (m_punch.isRunning())
        m_punch.abort(EndReason::PortLost);
    else
        endTransfer(EndReason::PortLost);
}

// ---- what the panel shows ----

void ControlEngine::setStatusText(const QString& text) {
    // An alarm still waiting is older than this text.
    m_waitingAlarm.clear();
    m_statusText = text;
    emit statusTextChanged(text);
}

void ControlEngine::showStatus(const QString& text) {
    setStatusText(text);
}

void ControlEngine::showPortLabel(const QString& text) {
    m_portLabel = text;
    emit portLabelChanged(text);
}

void ControlEngine::showLamp(Lamp which, bool on) {
    m_lamps[static_cast<int>(which)] = on;
    emit lampChanged(which, on);
}

void ControlEngine::setActiveLine(int n) {
    if (m_memory.isEmpty())
        m_memory.appendLine(QString());
    m_activeLine = qBound(0, n, m_memory.lineCount() - 1);
    emit activeLineChanged(m_activeLine);
}

void ControlEngine::showActiveLine(int line) {
    setActiveLine(line);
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

void ControlEngine::setDripFeedTimerActive(bool active) {
    if (!active)
        m_dripFeedTimer.stop();
    else if (!m_dripFeedTimer.isActive())
        m_dripFeedTimer.start();
}

void ControlEngine::setRepeatTimerActive(bool active) {
    if (!active)
        m_repeatTimer.stop();
    else if (!m_repeatTimer.isActive())
        m_repeatTimer.start();
}

// ---- what the receiver asks ----

bool ControlEngine::addReceivedLine(const QString& line) {
    m_memory.appendLine(line);
    ++m_counters.linesReceived;
    if (m_memory.memoryBytes() >= m_settings.maxProgramBytes) {
        // Everything received up to the limit stays; the host is told to stop.
        stopForFullMemory(false);
        return false;
    }
    const int index = m_memory.lineCount() - 1;
    setActiveLine(index);
    if (m_settings.checkLines)
        checkReceivedLine(index, line);
    return true;
}

void ControlEngine::checkReceivedLine(int index, const QString& line) {
    // A line beyond the end of the reference text counts as differing.
    const bool matches = index < m_reference.size() && m_reference.at(index) == line;
    if (matches)
        return;
    const QString entry = QLocale::c().toString(index) + QLatin1Char(':') + line;
    m_errors.append(entry);
    emit errorAdded(entry);
}

void ControlEngine::endProgram(EndReason reason) {
    resetFor(reason);
    if (m_settings.checkLines) {
        setDripFeedTimerActive(false);
        setRepeatTimerActive(true);
    }
}

void ControlEngine::hostFlowControl(bool hold) {
    m_punch.setHostHold(hold);
}

void ControlEngine::countReceived(qint64 bytes) {
    m_counters.bytesReceived += bytes;
}

void ControlEngine::countSignalSent(unsigned char byte) {
    ++m_counters.bytesSent;
    if (byte == ControlChar::DC1)
        ++m_counters.dc1Sent;
    else if (byte == ControlChar::DC3)
        ++m_counters.dc3Sent;
    else if (byte == ControlChar::DC4)
        ++m_counters.dc4Sent;
}

// ---- what the punch asks ----

void ControlEngine::countSent(qint64 bytes, qint64 lines) {
    m_counters.bytesSent += bytes;
    m_counters.linesSent += lines;
}

void ControlEngine::sendSignal(unsigned char byte) {
    m_port.CommWriteChar(byte);
}

void ControlEngine::takeHostInput() {
    m_comm->DeliverWaiting();
}

// The punch's end: its end character is out and RTS as it stays. A punch that ended by itself
// leaves the receiver listening; after RESET it stays stopped.
void ControlEngine::punchFinished(EndReason reason) {
    if (m_mode == ControlMode::Punching)
        m_mode = ControlMode::Listening;
    setEditIndicator(false);
    setActiveLine(0);
    if (m_activeTransfer == TransferKind::Punch)
        endTransfer(reason);
}

// ---- transfers ----

void ControlEngine::beginTransfer(TransferKind kind) {
    endTransfer(EndReason::Superseded);
    m_activeTransfer = kind;
    m_counters = TransferCounters{};
    m_transferClock.start();
    m_transferEndedMs = -1;
    m_lastTransfer = kind;
    m_lastEndReason.reset();
    m_recorder.beginTransfer(wireSetup(kind == TransferKind::Read ? WireSetup::Transfer::Read
                                                                  : WireSetup::Transfer::Punch));
    emit transferStarted(kind);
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

void ControlEngine::stopForFullMemory(bool outOfMemory) {
    const qint64 lines = m_memory.lineCount();
    const qint64 megabytes =
        (m_memory.memoryBytes() + ControlSettings::kMegabyte / 2) / ControlSettings::kMegabyte;
    m_mode = ControlMode::Stopped;
    try {
        resetFor(EndReason::MemoryFull);
    } catch (const std::bad_alloc&) {
        endTransfer(EndReason::MemoryFull); // stopped all the same: the mode says so
    }
    setStatusText(QStringLiteral("%1 (%2 lines, %3 MB): transfer stopped")
                      .arg(outOfMemory ? QStringLiteral("Out of memory")
                                       : QStringLiteral("Program memory full"))
                      .arg(lines)
                      .arg(megabytes));
}
