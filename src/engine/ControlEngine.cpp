#include "engine/ControlEngine.h"

#include "device/serial/ModemInputs.h"
#include "engine/TransferSummary.h"
#include "tape/ControlChars.h"
#include "tape/TapeCodes.h"

#include <QLocale>
#include <QScopedValueRollback>
#include <algorithm>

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
    connect(m_comm.get(), &CommPort::RxChar, this, [this](int count) {
        guarded([this, count] {
            const QScopedValueRollback receiving(m_receiving, true);
            if (m_dialect)
                onDialectBytes(count);
            else
                m_receiver.onBytesReceived(count);
        });
    });
    connect(m_comm.get(), &CommPort::ModemInputsChanged, this,
            &ControlEngine::onModemInputsForDialect);
    connect(m_comm.get(), &CommPort::DeviceLost, this, &ControlEngine::onDeviceLost);
    // A network endpoint's host came or went, or asked for other line settings: the label says so.
    connect(m_comm.get(), &CommPort::EndpointChanged, this, [this] {
        m_port.ShowOpened();
        onEndpointChanged();
    });
    connect(m_comm.get(), &CommPort::PeerChanged, this, &ControlEngine::onPeerChanged);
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
    if (m_dialect)
        m_dialect->stop();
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
    useControlFamily(settings.control);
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
    if (settings.checkLines && !before.checkLines) {
        m_lineCheckCycles = 0;
        m_lineCheckPasses = 0;
    }
    useControlFamily(settings.control);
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
    w.tapeCode = m_dialect ? m_dialect->tapeCode() : s.tapeCode();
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
    if (m_dialect && m_mode == ControlMode::Reading && m_activeTransfer)
        m_dialect->overrunExceeded(int(hold.characters));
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
    if (m_dialect) {
        guarded([this] { readWithDialect(); });
        return;
    }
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
        m_readSignalGiven = false;
        const bool network = isNetworkPort();
        if (network) {
            // A host that sends its program and closes at once loses nothing: all of it may
            // wait in the port, as far as the program memory could hold it.
            m_comm->SetInputLimit(m_settings.maxProgramBytes);
            m_inputLimitRaised = true;
        }
        if (!network || m_comm->HasPeer())
            giveReadSignal();
        m_port.ShowPortStatus();
        if (!m_readSignalGiven)
            showWaitingForHost();
        setDripFeedTimerActive(m_settings.dripFeed);
    });
}

void ControlEngine::giveReadSignal() {
    m_readSignalGiven = true;
    if (m_settings.handshake == Handshake::XonXoff)
        m_port.CommWriteChar(ControlChar::DC1);
    if (m_settings.handshake == Handshake::CtsRts)
        m_port.SetRtsLine(true);
}

void ControlEngine::reset() {
    resetFor(EndReason::Reset);
}

// What RESET signals: DC4 and DC3 with Xon/Xoff, DC3 and RTS off with CTS/RTS, DC3 alone
// otherwise. A READ ends at once; a punch after the line being written, once its end character
// is out.
void ControlEngine::resetFor(EndReason reason) {
    if (m_dialect) {
        resetDialect(reason);
        return;
    }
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
    else if (m_punchWaitsForHost)
        endWaitingPunch(reason);
    else
        endTransfer(reason);
}

void ControlEngine::endWaitingPunch(EndReason reason) {
    m_punchWaitsForHost = false;
    if (!m_settings.ctsAlways)
        m_port.SetRtsLine(false);
    punchFinished(reason);
}

void ControlEngine::deleteProgram() {
    endPunchFor(EndReason::Reset);
    purgePort();
    m_memory.clear();
}

void ControlEngine::startPunch() {
    if (m_punch.isRunning() || m_punchWaitsForHost) {
        setStatusText(kPunchRunningText);
        return;
    }
    if (m_dialect) {
        guarded([this] { punchWithDialect(); });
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
        if (isNetworkPort() && !m_comm->HasPeer()) {
            // Nothing goes out before a host is there to take it, as on a line without CTS.
            m_punchWaitsForHost = true;
            showWaitingForHost();
            return;
        }
        m_punch.start();
    });
}

void ControlEngine::stopPunchNow() {
    endPunchFor(EndReason::Reset);
}

void ControlEngine::endPunchFor(EndReason reason) {
    if (m_punch.isRunning())
        m_punch.finishNow(reason);
    else if (m_punchWaitsForHost)
        endWaitingPunch(reason);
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
    if (m_dialect && !m_hardwareHandshake) {
        // The family holds the host its own way (its DC3 / DC1, or by its answers).
        m_feedHold = !m_feedHold;
        m_dialect->holdHost(m_feedHold);
        setXonLed(!m_feedHold);
        if (!m_feedHold)
            m_punch.wake();
        return;
    }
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
    m_endpointAddress = m_comm->EndpointAddress();
    m_lostNoted = 0;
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
    if (m_dialect)
        m_dialect->stop();
    if (m_punch.isRunning())
        m_punch.abort(EndReason::PortLost);
    else if (m_punchWaitsForHost)
        endWaitingPunch(EndReason::PortLost);
    else
        endTransfer(EndReason::PortLost);
}

// ---- a network endpoint's host ----

bool ControlEngine::isWaitingForHost() const {
    if (m_punchWaitsForHost)
        return true;
    return m_activeTransfer == TransferKind::Read && m_mode == ControlMode::Reading &&
           isNetworkPort() && !m_comm->HasPeer();
}

void ControlEngine::showWaitingForHost() {
    setStatusText(QStringLiteral("waiting for a host on %1").arg(m_endpointAddress));
    emit waitingForHost(m_endpointAddress);
}

void ControlEngine::onPeerChanged() {
    guarded([this] {
        if (m_comm->Active())
            m_endpointAddress = m_comm->EndpointAddress();
        const bool present = m_comm->HasPeer();
        m_recorder.recordPeer(
            (present ? QStringLiteral("host ready (%1)") : QStringLiteral("host left (%1)"))
                .arg(m_endpointAddress));
        noteLostBytes();
        if (present)
            hostArrived();
        else
            hostLeft();
    });
}

void ControlEngine::onEndpointChanged() {
    const QString request = m_comm->PeerRequest();
    if (request.isEmpty() || request == m_peerRequest)
        return;
    m_peerRequest = request;
    m_recorder.recordPeer(request);
}

void ControlEngine::hostArrived() {
    if (m_punchWaitsForHost && m_activeTransfer == TransferKind::Punch) {
        m_punchWaitsForHost = false;
        m_port.ShowPortStatus();
        m_punch.start();
        return;
    }
    // A READ no byte has reached yet: this host gets the signal (the last one may have left).
    if (m_activeTransfer == TransferKind::Read && m_mode == ControlMode::Reading &&
        m_counters.bytesReceived == 0) {
        giveReadSignal();
        m_port.ShowPortStatus();
    }
}

void ControlEngine::hostLeft() {
    if (m_activeTransfer == TransferKind::Punch) {
        if (m_punch.isRunning())
            m_punch.abort(EndReason::HostLeft);
        return;
    }
    if (m_activeTransfer != TransferKind::Read || m_mode != ControlMode::Reading)
        return;
    if (m_receiving) {
        // A signal the receiver wrote found the connection gone, in the middle of a block: the
        // block ends first, then the rest is taken in.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_comm->HasPeer())
                    guarded([this] { hostLeft(); });
            },
            Qt::QueuedConnection);
        return;
    }
    takeLeftInput();
    if (m_activeTransfer != TransferKind::Read || m_mode != ControlMode::Reading)
        return; // what it sent last ended the program (or filled the memory)
    if (m_counters.bytesReceived == 0) {
        showWaitingForHost(); // nothing begun: the next host gets the DC1
        return;
    }
    cutRead();
}

// The endpoint keeps what a leaving host sent (CommPort::InQueCount() holds it now); it is taken
// in before anything else can come, so no other host's bytes follow it in the same program.
void ControlEngine::takeLeftInput() {
    const QScopedValueRollback receiving(m_receiving, true);
    while (m_activeTransfer == TransferKind::Read && m_mode == ControlMode::Reading) {
        const qint64 waiting = m_comm->InQueCount();
        if (waiting <= 0)
            return;
        m_receiver.onBytesReceived(
            int(std::min<qint64>(waiting, ProgramReceiver::kReceiveBufferBytes)));
        if (m_comm->InQueCount() >= waiting)
            return; // nothing could be taken
    }
}

void ControlEngine::cutRead() {
    const QString partial = m_receiver.takeUnfinishedLine();
    if (!partial.isEmpty()) {
        m_memory.appendLine(partial + kCutLineMark);
        ++m_counters.linesReceived;
        m_cutLine = m_memory.lineCount() - 1;
    }
    resetFor(EndReason::HostLeft);
    setStatusText(hostFailureText());
}

void ControlEngine::noteLostBytes() {
    if (!m_comm->Active())
        return;
    const qint64 lost = m_comm->BytesLost();
    if (lost > m_lostNoted) {
        m_recorder.recordPeer(
            QStringLiteral("lost %1 bytes (%2)").arg(lost - m_lostNoted).arg(m_endpointAddress));
        m_lostNoted = lost;
    }
    if (m_lastTransfer)
        m_counters.bytesLost = std::max(m_counters.bytesLost, lost - m_lostAtStart);
}

QString ControlEngine::hostFailureText() const {
    if (!m_lastTransfer)
        return QString();
    const bool left = m_lastEndReason == EndReason::HostLeft;
    // A READ writes only its signals: a host that took its program and left before RESET's DC4
    // DC3 reached it lost nothing of the program (the count still shows in the summary).
    const qint64 lost = *m_lastTransfer == TransferKind::Punch || left ? m_counters.bytesLost : 0;
    if (!left && lost <= 0)
        return QString();
    const QString bytes =
        lost == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(lost);
    QString text;
    if (left)
        text = (*m_lastTransfer == TransferKind::Read
                    ? QStringLiteral("the host left (%1) before the end of the program")
                    : QStringLiteral("the host left (%1) before the punch ended"))
                   .arg(m_endpointAddress);
    if (lost > 0)
        text = left
                   ? text + QStringLiteral(": %1 never reached it").arg(bytes)
                   : QStringLiteral("%1 never reached the host (%2)").arg(bytes, m_endpointAddress);
    if (left && m_cutLine >= 0)
        text += QStringLiteral("; line %1 was cut off there and is marked %2")
                    .arg(m_cutLine + 1)
                    .arg(kCutLineMark);
    return text;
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

void ControlEngine::showAlarm(const QString& text) {
    m_recorder.recordAlarm(text);
    setStatusText(text);
    emit statusAlarm(text);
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
    const bool hasExpected = index < m_reference.size();
    emit lineMismatch(index, line, hasExpected ? m_reference.at(index) : QString(), hasExpected);
}

void ControlEngine::endProgram(EndReason reason) {
    resetFor(reason);
    if (m_settings.checkLines) {
        ++m_lineCheckCycles;
        if (m_errors.isEmpty())
            ++m_lineCheckPasses;
        emit lineCheckCounted(m_lineCheckCycles, m_lineCheckPasses);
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
    if (m_dialect)
        m_dialect->stop();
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
    m_cutLine = -1;
    m_lostAtStart = m_comm->Active() ? m_comm->BytesLost() : 0;
    if (m_comm->Active())
        m_endpointAddress = m_comm->EndpointAddress();
    m_peerRequest = m_comm->PeerRequest();
    m_lastAlarm.reset();
    m_recorder.beginTransfer(wireSetup(kind == TransferKind::Read ? WireSetup::Transfer::Read
                                                                  : WireSetup::Transfer::Punch));
    emit transferStarted(kind);
}

void ControlEngine::endTransfer(EndReason reason) {
    if (!m_activeTransfer)
        return;
    const TransferKind kind = *m_activeTransfer;
    m_activeTransfer.reset();
    m_punchWaitsForHost = false;
    noteLostBytes();
    if (kind == TransferKind::Read && m_inputLimitRaised) {
        // A host that goes on sending after the program is held back again.
        m_inputLimitRaised = false;
        m_comm->SetInputLimit(kIdleInputLimitBytes);
    }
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

// ---- a control family ----

void ControlEngine::useControlFamily(ControlFamily family) {
    if (family == m_family && (m_dialect || family == ControlFamily::Panel))
        return;
    if (m_activeTransfer)
        resetFor(EndReason::Reset); // the old family ends its transfer as RESET would
    m_family = family;
    if (m_dialect)
        m_dialect->stop();
    m_dialect = MakeDialectTransfer(family, *this);
    if (!m_dialect)
        m_family = ControlFamily::Panel;
}

void ControlEngine::readWithDialect() {
    endPunchFor(EndReason::Superseded);
    beginTransfer(TransferKind::Read);
    clearErrors();
    m_mode = ControlMode::Reading;
    m_memory.clear();
    setEditIndicator(true);
    m_port.OpenPort();
    purgePort();
    applyPortSettings();
    m_formatType = m_dialect->tapeCode();
    if (m_settings.handshake == Handshake::CtsRts)
        m_port.SetRtsLine(true);
    m_port.ShowPortStatus();
    m_dialect->startRead();
    if (const std::optional<ModemInputs> inputs = m_comm->ModemInputsNow())
        m_dialect->modemInputsChanged(*inputs);
    setDripFeedTimerActive(m_settings.dripFeed);
}

void ControlEngine::punchWithDialect() {
    beginTransfer(TransferKind::Punch);
    m_mode = ControlMode::Listening;
    setXonLed(true);
    applyPortSettings();
    setEditIndicator(true);
    purgePort();
    m_port.ShowPortStatus();
    m_port.SetRtsLine(true);
    m_mode = ControlMode::Punching;
    m_formatType = m_dialect->tapeCode();
    m_dialect->startPunch();
    if (m_mode == ControlMode::Punching) {
        if (const std::optional<ModemInputs> inputs = m_comm->ModemInputsNow())
            m_dialect->modemInputsChanged(*inputs);
    }
}

// RESET with a family: what the family sends during a transfer (nothing outside one); a punch
// ends at once, as the control's own reset stops its output.
void ControlEngine::resetDialect(EndReason reason) {
    const bool punching = m_mode == ControlMode::Punching && m_activeTransfer;
    const bool active = m_activeTransfer.has_value();
    m_mode = ControlMode::Stopped;
    applyPortSettings();
    if (!m_port.PortIsOpen())
        m_port.OpenPort();
    if (active)
        m_dialect->reset(punching);
    m_dialect->stop();
    setEditIndicator(false);
    m_feedHold = false;
    if (m_settings.handshake == Handshake::CtsRts)
        m_port.SetRtsLine(false);
    setDripFeedTimerActive(false);
    setActiveLine(0);
    m_port.ShowPortStatus();
    if (m_punch.isRunning())
        m_punch.finishNow(reason);
    else
        endTransfer(reason);
}

void ControlEngine::onDialectBytes(int count) {
    const bool inTransfer =
        m_activeTransfer && (m_mode == ControlMode::Reading || m_mode == ControlMode::Punching);
    if (!inTransfer) {
        m_comm->PurgeReadWrite(); // a control reads nothing outside READ and PUNCH
        return;
    }
    const qint64 wanted = std::clamp<qint64>(count, 0, qint64(m_dialectBuffer.size()));
    qint64 n = m_comm->ReadBuf(m_dialectBuffer.data(), wanted);
    if (n <= 0)
        return;
    n = std::min(n, wanted);
    countReceived(n);
    // A large block holds the host back while it is taken in, as the panel's receiver does.
    const bool hold =
        m_mode == ControlMode::Reading && n > ProgramReceiver::kHoldBackAboveBytes && !m_feedHold;
    if (hold)
        m_dialect->holdHost(true);
    m_dialect->received(m_dialectBuffer.data(), int(n));
    if (hold && m_mode == ControlMode::Reading && m_activeTransfer)
        m_dialect->holdHost(false);
}

void ControlEngine::onModemInputsForDialect() {
    if (!m_dialect || !m_activeTransfer)
        return;
    if (const std::optional<ModemInputs> inputs = m_comm->ModemInputsNow())
        m_dialect->modemInputsChanged(*inputs);
}

QString ControlEngine::programName() const {
    return m_settings.dialect.programName.isEmpty() ? m_loadedProgramName
                                                    : m_settings.dialect.programName;
}

// Control characters (DC3 with its ISO parity bit too) go out one by one as signals, so the
// recording and its measurements see a family's holds and answers as they see the panel's.
void ControlEngine::writeBytes(const QByteArray& bytes) {
    if (bytes.isEmpty() || !m_comm->Active())
        return;
    const bool signalsOnly = std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0x7F) < 0x20;
    });
    if (!signalsOnly) {
        m_comm->WriteBuf(bytes.constData(), bytes.size());
        m_counters.bytesSent += bytes.size();
        return;
    }
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (m_comm->WriteChar(byte))
            countSignalSent(byte & 0x7F);
    }
}

void ControlEngine::countSentLines(qint64 lines) {
    m_counters.linesSent += lines;
}

void ControlEngine::startFramedPunch(const PunchFraming& framing) {
    m_punch.start(&framing);
}

// The family's own end of a transfer: a received program is complete (the repeat cycle follows
// with the line check on), or a punch the family ran itself has its last answer.
void ControlEngine::transferDone(EndReason reason) {
    const bool reading = m_mode == ControlMode::Reading;
    m_mode = reading ? ControlMode::Stopped : ControlMode::Listening;
    m_dialect->stop();
    setEditIndicator(false);
    m_feedHold = false;
    if (m_settings.handshake == Handshake::CtsRts && !m_settings.ctsAlways)
        m_port.SetRtsLine(false);
    setDripFeedTimerActive(false);
    setActiveLine(0);
    if (m_punch.isRunning())
        m_punch.finishNow(reason);
    else
        endTransfer(reason);
    if (reading && m_settings.checkLines)
        setRepeatTimerActive(true);
}

void ControlEngine::raiseAlarm(const QString& number, const QString& text, qint64 line) {
    const ControlAlarm alarm{number, text, line};
    m_recorder.recordAlarm(alarm.shown());
    m_mode = ControlMode::Stopped;
    m_dialect->stop();
    setEditIndicator(false);
    m_feedHold = false;
    if (m_settings.handshake == Handshake::CtsRts && !m_settings.ctsAlways)
        m_port.SetRtsLine(false);
    setDripFeedTimerActive(false);
    setRepeatTimerActive(false);
    if (m_punch.isRunning())
        m_punch.abort(EndReason::Alarm);
    else
        endTransfer(EndReason::Alarm);
    m_lastAlarm = alarm; // after the end: the next transfer clears it
    setStatusText(alarm.shown());
    emit statusAlarm(alarm.shown());
}
