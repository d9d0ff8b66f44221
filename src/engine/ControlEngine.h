#pragma once

#include "device/naming/DeviceIdentity.h"
#include "device/port/CommPort.h"
#include "engine/ControlSettings.h"
#include "engine/EventPass.h"
#include "engine/PortControl.h"
#include "engine/ProgramPunch.h"
#include "engine/ProgramReceiver.h"
#include "engine/TransferCommands.h"
#include "engine/TransferCounters.h"
#include "engine/TransferEnd.h"
#include "engine/TransferState.h"
#include "tape/ProgramMemory.h"
#include "wire/WireRecorder.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <new>
#include <optional>

// The panel's signal lamps: "CTS" shows RTS as the control drives it, "DTR" shows DTR, "Xon" the
// last flow-control byte sent by hand or by the feed-hold emulation.
enum class Lamp { Cts, Dtr, Xon };

// One emulated control: its port, its transfer state, its program memory, reference text and error
// list, its drip-feed and repeat-cycle timers, and the operations of its tape interface. It takes
// its settings as one value and reports everything the panel shows through signals; it never
// calls a window. Several controls can run in one process.
//
// Long operations (a received block, a punch) let pending events run at every line, as a control's
// panel stays live during a transfer: RESET, the timers and further receive events run inside them
// and the operations read the transfer state again afterwards.
class ControlEngine : public QObject {
    Q_OBJECT
public:
    static constexpr int kFeedHoldIntervalMs = 1000;
    static constexpr int kFeedHoldFastIntervalMs = 250;
    static constexpr int kRepeatIntervalMs = 2000;
    static constexpr int kPortReturnPollMs = 1000;
    // Overrun alarms come to the status line at most this often; the latest one waiting shows
    // when the time is up (unless another status text came meanwhile). Each one is marked in the
    // recording.
    static constexpr int kAlarmIntervalMs = 250;

    // The [Ports] section as it is now (number -> device path).
    using ConfiguredPortsSource = std::function<QMap<int, QString>()>;

    // The engine owns the port; resolver maps a COM number to its device path at every open.
    ControlEngine(std::unique_ptr<SerialDevice> device, PortPathResolver resolver,
                  QObject* parent = nullptr);
    ~ControlEngine() override;

    // --- settings ---
    const ControlSettings& settings() const { return m_settings; }
    // Settings read from a file at start-up: also stores their tape code in FormatType and the
    // drip-feed rate, without the effects of switching the panel's two switches.
    void loadSettings(const ControlSettings& settings);

    // --- port names and a lost port ---
    // Where the port list's texts find the [Ports] section, so a typed device path shows the COM
    // number [Ports] gives it. Without a source only the fixed numbering rule applies.
    void setConfiguredPorts(ConfiguredPortsSource source) { m_configuredPorts = std::move(source); }
    QMap<int, QString> configuredPorts() const;
    // Waiting for a lost port (off by default): when the device of the open port vanishes, the
    // port label says "COM33 lost, waiting for it to return", a running transfer ends as after
    // RESET, and every kPortReturnPollMs the control looks for the device again -- at its path,
    // or by the USB serial number it had when it was opened (scan lists the system's devices;
    // none given: the system's own list). When it is back the port opens again with the
    // settings; the program memory is kept and no transfer starts by itself. Switching to
    // another port ends the wait. Off, a lost port stays closed with "COM33 lost: <message>".
    void setWaitForLostPort(bool on, SerialDeviceScan scan = {});
    bool waitsForLostPort() const { return m_waitForLostPort; }
    bool isWaitingForPort() const { return m_lostDevice.has_value(); }
    bool isPortReturnTimerActive() const { return m_portReturnTimer.isActive(); }

    // --- what the panel shows ---
    QString statusText() const { return m_statusText; }
    QString portLabel() const { return m_portLabel; }
    bool lamp(Lamp which) const;
    bool isEditIndicatorOn() const { return m_editIndicator; }
    int activeLine() const { return m_activeLine; }
    ProgramMemory& programMemory() { return m_memory; }
    const ProgramMemory& programMemory() const { return m_memory; }
    const QStringList& errors() const { return m_errors; }
    const QStringList& referenceText() const { return m_reference; }
    bool isDripFeedTimerActive() const { return m_dripFeedTimer.isActive(); }
    int dripFeedInterval() const { return m_dripFeedTimer.interval(); }
    bool isRepeatTimerActive() const { return m_repeatTimer.isActive(); }

    // --- the transfer ---
    std::optional<TransferKind> activeTransfer() const { return m_activeTransfer; }
    const TransferCounters& counters() const { return m_counters; }
    // Milliseconds since the current (or last) transfer started.
    qint64 transferElapsedMs() const;
    // What the last transfer did, for the status line once it has ended: "Received 5004 lines,
    // 172 KB in 15.1 s (11.4 KB/s), ended by DC4, max overrun 3".
    QString transferSummary() const;
    // How the wire is set for the measurements: the settings' handshake, tape code, frame and
    // tolerance, and which transfer.
    WireSetup wireSetup(WireSetup::Transfer transfer) const;

    // --- parts, for tests and the program's own wiring ---
    TransferState& state() { return m_state; }
    const TransferState& state() const { return m_state; }
    CommPort& comm() { return *m_comm; }
    // What passed the port: the events of the wire and their measurements.
    WireRecorder& recorder() { return m_recorder; }
    const WireRecorder& recorder() const { return m_recorder; }
    const CommPort& comm() const { return *m_comm; }
    PortControl& port() { return m_port; }
    TransferCommands& commands() { return m_commands; }
    ProgramReceiver& receiver() { return m_receiver; }
    ProgramPunch& punch() { return m_punch; }

public slots:
    void setSettings(const ControlSettings& settings);
    void setReferenceText(const QStringList& lines);

    // The keys of the tape interface.
    void read();             // READ
    void reset();            // RESET
    void deleteProgram();    // DELETE
    void startPunch();       // PUNCH; returns when the punch has ended
    void sendTestProgram();  // "(X*"
    void sendEndCharacter(); // "#20": one DC4
    void setRts(bool on);    // "CTS On" / "CTS Off"
    void setDtr(bool on);    // "DTR On" / "DTR Off"
    void sendXon();          // "Xon"
    void sendXoff();         // "Xoff"

    // Moves to port n (COMn) and opens it; n outside 1 to 255 means port 1.
    void switchPort(int n);
    // Moves to a device given by its path; number is the COM number it shows (0: none).
    void switchPortToDevice(const QString& path, int number);
    // The port list's text was picked or committed: switches after start-up only.
    void choosePort(const QString& portListText);
    // The late start-up has finished: from now on choosePort switches.
    void finishStartup();
    // Looks once for the lost device (the wait's timer runs this); reopens the port when found.
    void checkLostPort();

signals:
    void statusTextChanged(const QString& text); // shows at once, also mid-transfer
    void portLabelChanged(const QString& text);
    void lampChanged(Lamp lamp, bool on); // lime when on, red when off
    void activeLineChanged(int line);
    void editIndicatorChanged(bool on);    // blinking while a transfer runs
    void errorAdded(const QString& entry); // a mismatching line of the line check
    void errorsCleared();
    void transferStarted(TransferKind kind);
    void transferEnded(TransferKind kind, EndReason reason);
    void portLost(const QString& message);
    // The lost port's device came back and the port is open again.
    void portReturned();
    // After every pass through pending events inside a long operation.
    void pendingEventsProcessed();
    // The status text just shown (statusTextChanged came first) is an alarm: the panel paints it
    // red until the next status text. Raised when the host sent more characters after a DC3 (or
    // RTS off) than the tolerance allows: "Overrun: 14 characters after DC3 (limit 10)".
    void statusAlarm(const QString& text);

public:
    // --- operations the parts use ---
    void setStatusText(const QString& text);
    void setPortLabel(const QString& text);
    void setLamp(Lamp lamp, bool on);
    // Moves the active line to n (an empty memory first gets one empty line; n is clamped), then
    // lets pending events run.
    void setActiveLine(int n);
    void setEditIndicator(bool on);
    void clearErrors();
    void addError(const QString& entry);
    void setDripFeedTimerActive(bool active);
    void setDripFeedInterval(int ms);
    void setRepeatTimerActive(bool active);
    // Lets pending events run: posted events at every call, the system's at most every 0.25 ms.
    void processEvents();

    // Starts counting a transfer (ending a running one as superseded); returns its serial number.
    quint64 beginTransfer(TransferKind kind);
    // Ends the running transfer, if any.
    void endTransfer(EndReason reason);
    // Ends the running transfer only if it is the one that serial started.
    void endTransferIfCurrent(quint64 serial, EndReason reason);
    // The receiver names why the RESET it is about to run ends the transfer.
    void noteEndReason(EndReason reason) { m_pendingEndReason = reason; }
    std::optional<EndReason> takeNotedEndReason();
    TransferCounters& mutableCounters() { return m_counters; }
    // The program memory reached its limit, or memory ran out (outOfMemory): the transfer stops
    // as by RESET, which tells the host to stop, and the status line says why. What was received
    // stays in the program memory.
    void stopForFullMemory(bool outOfMemory);
    // The port has just opened: a wait for a lost port is over, and (when waiting is on) the
    // device's identity is kept for a later return.
    void notePortOpened();
    // The operator moved to another port: a wait for the lost one is over.
    void stopWaitingForPort();

private:
    void onDeviceLost(const QString& message);
    // Runs an operation of the control; memory that runs out inside it stops the transfer with a
    // message instead of ending the program.
    template <class Operation> void guarded(Operation&& operation) {
        try {
            operation();
        } catch (const std::bad_alloc&) {
            stopForFullMemory(true);
        }
    }
    void onOverrun(const WireHold& hold);
    void showWaitingAlarm();

    ControlSettings m_settings;
    TransferState m_state;
    ProgramMemory m_memory;
    QStringList m_errors;
    QStringList m_reference;
    QString m_statusText = QStringLiteral("---");
    QString m_portLabel = QStringLiteral("---");
    bool m_lamps[3] = {true, true, true}; // lime at start, whatever the lines are
    bool m_editIndicator = false;
    int m_activeLine = 0;
    QTimer m_dripFeedTimer;
    QTimer m_repeatTimer;
    QTimer m_portReturnTimer;
    QTimer m_alarmTimer;
    QString m_waitingAlarm;
    EventPass m_eventPass;
    std::optional<TransferKind> m_activeTransfer;
    std::optional<TransferKind> m_lastTransfer;
    std::optional<EndReason> m_lastEndReason;
    quint64 m_transferSerial = 0;
    std::optional<EndReason> m_pendingEndReason;
    TransferCounters m_counters;
    QElapsedTimer m_transferClock;
    qint64 m_transferEndedMs = -1;
    ConfiguredPortsSource m_configuredPorts;
    bool m_waitForLostPort = false;
    SerialDeviceScan m_deviceScan;
    DeviceIdentity m_openedDevice;
    std::optional<DeviceIdentity> m_lostDevice;

    WireRecorder m_recorder; // outlives the port, which reports to it until it is closed
    std::unique_ptr<CommPort> m_comm;
    PortControl m_port;
    TransferCommands m_commands;
    ProgramReceiver m_receiver;
    ProgramPunch m_punch;
};
