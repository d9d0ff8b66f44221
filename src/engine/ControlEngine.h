#pragma once

#include "device/naming/DeviceIdentity.h"
#include "device/port/CommPort.h"
#include "engine/ControlAlarm.h"
#include "engine/ControlMode.h"
#include "engine/ControlSettings.h"
#include "engine/Lamp.h"
#include "engine/PortControl.h"
#include "engine/PortControlContext.h"
#include "engine/ProgramReceiver.h"
#include "engine/PunchContext.h"
#include "engine/PunchJob.h"
#include "engine/ReceiverContext.h"
#include "engine/TransferCounters.h"
#include "engine/TransferEnd.h"
#include "engine/dialect/DialectContext.h"
#include "engine/dialect/DialectTransfer.h"
#include "tape/ProgramMemory.h"
#include "wire/WireRecorder.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <new>
#include <optional>

class ControlEngineTestSeam;

// One emulated control: its port, its transfer state, its program memory, reference text and error
// list, its drip-feed and repeat-cycle timers, and the operations of its tape interface. It takes
// its settings as one value and reports everything the panel shows through signals; it never
// calls a window. Several controls run side by side in one thread, none waiting for another.
//
// Every operation returns at once; a transfer is a job that the port's signals and the control's
// timers move on. The receiver handles each block of received bytes as it comes; the punch
// (PunchJob) writes as the port has room and the host lets it. The control owns the transfer state
// alone: its mode (mode()), the tape code in force, the feed hold, and what the receiver and the
// punch keep of their own.
//
// Keys during a transfer:
// - RESET stops a READ at once and a punch after the line being written; the punch's end
//   character follows (after its pause for DC4) and then the punch ends (transferEnded).
// - PUNCH during a punch does nothing but say so in the status line; during a READ it starts the
//   punch (the READ is superseded).
// - READ, DELETE and a program loaded (loadProgram) during a punch first end the punch as RESET
//   would, at once: its end character goes out without the pause, RTS drops unless it is always
//   on; then they act.
//
// A network endpoint's host (CommPort::HasPeer(); a tty always has its peer). Nothing is written
// while no host is there: PUNCH waits for one ("waiting for a host on <address>" in the status
// line, waitingForHost()) and starts when it is ready; READ is armed at once and gives its DC1 (or
// raises RTS) when a host is ready, again to each new host until the first byte came. During a
// READ a host that leaves after it began to send ends the READ (HostLeft) once what it sent before
// has been taken in: the line it cut off goes into the program memory marked kCutLineMark. A host
// that leaves a running punch ends it (HostLeft). Written bytes the endpoint could not deliver
// are counted for the transfer (TransferCounters::bytesLost, noteLostBytes()). The transfer's
// input limit is the program memory's (MaxProgramMB) during a READ, and 64 KiB otherwise. The
// recording gets "host ready", "host left", "lost N bytes" and the host's requests.
//
// With a control family chosen (settings().control other than panel) READ, PUNCH and RESET and
// the bytes received during a transfer go to the family's strategy (DialectTransfer) instead of
// the panel's receiver and punch; the family's punch still runs as a PunchJob, framed as the
// family frames it. A family's alarm stops the transfer (EndReason::Alarm), shows in red in the
// status line, is a mark in the recording and stays as lastAlarm() until the next transfer.
// Outside a transfer such a control discards what it receives.
class ControlEngine : public QObject,
                      private ReceiverContext,
                      private PunchContext,
                      private PortControlContext,
                      private DialectContext {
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
    const ControlSettings& settings() const override { return m_settings; }
    // Settings read from a file at start-up: also stores their tape code as the one in force
    // and sets the drip-feed rate, without the effects of switching the panel's two switches.
    void loadSettings(const ControlSettings& settings);

    // --- port names and a lost port ---
    // Where the port list's texts find the [Ports] section, so a typed device path shows the COM
    // number [Ports] gives it. Without a source only the fixed numbering rule applies.
    void setConfiguredPorts(ConfiguredPortsSource source) { m_configuredPorts = std::move(source); }
    QMap<int, QString> configuredPorts() const override;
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
    // The port as the port label names it: "COM7", or the device path when it has no number.
    QString portName() const { return m_port.portName(); }
    bool isStartupDone() const { return m_startupDone; }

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
    // The line check's cycles since "Use Check Lines" was ticked: programs received to their end,
    // and of those the ones without a differing line.
    int lineCheckCycles() const { return m_lineCheckCycles; }
    int lineCheckPasses() const { return m_lineCheckPasses; }

    // --- the transfer ---
    ControlMode mode() const override { return m_mode; }
    // The tape code in force: what READ and PUNCH stored (0, 1 or 2), or after the settings were
    // applied the tape code list's index (-1 with none selected); anything but 1 and 2 is ASCII.
    int tapeCode() const override { return m_formatType; }
    // The feed-hold emulation holds the host (and a punch) now.
    bool feedHold() const override { return m_feedHold; }
    // The host holds the running punch (its DC3, or CTS off) and the punch obeys.
    bool hostHoldsPunch() const { return m_punch.hostHolds(); }
    // Whether the punch job runs (also while it finishes after RESET).
    bool isPunchRunning() const { return m_punch.isRunning(); }
    // The received line being assembled: characters after the last line end.
    const QString& unfinishedLine() const { return m_receiver.unfinishedLine(); }
    std::optional<TransferKind> activeTransfer() const { return m_activeTransfer; }
    const TransferCounters& counters() const { return m_counters; }
    // Milliseconds since the current (or last) transfer started.
    qint64 transferElapsedMs() const;
    // What the last transfer did, for the status line once it has ended: "Received 5004 lines,
    // 172 KB in 15.1 s (11.4 kB/s), ended by DC4, max overrun 3".
    QString transferSummary() const;
    // The alarm that stopped the current (or last) transfer, if one did.
    const std::optional<ControlAlarm>& lastAlarm() const { return m_lastAlarm; }
    // The loaded program file's base name, for the families that send a program name.
    void setLoadedProgramName(const QString& baseName) { m_loadedProgramName = baseName; }
    // How the wire is set for the measurements: the settings' handshake, tape code, frame and
    // tolerance, and which transfer.
    WireSetup wireSetup(WireSetup::Transfer transfer) const;

    // --- a network endpoint's host ---
    // The mark added to a line a leaving host cut off.
    static constexpr QLatin1StringView kCutLineMark{"(CUT OFF: THE HOST LEFT)"};
    static constexpr qint64 kIdleInputLimitBytes = 64 * 1024;
    // The running transfer waits for a host: a punch not started yet, or a READ whose DC1 (or
    // RTS) no host has had yet.
    bool isWaitingForHost() const;
    // The endpoint's address as the port uses it ("tcp-listen:127.0.0.1:40123" for tcp-listen:0);
    // kept after the port closed; empty for a tty.
    QString endpointAddress() const { return m_endpointAddress; }
    // What the host asked of the line during the current (or last) transfer ("host asked 9600
    // 8N1, Xon/Xoff"); empty when it asked nothing.
    QString peerRequest() const { return m_peerRequest; }
    // The line of the program memory a leaving host cut off in the last READ (-1: none).
    int cutLine() const { return m_cutLine; }
    // Counts the bytes lost since the transfer began into the current (or last) transfer's
    // counters, and records the loss; a runner asks once the transfer's output has left.
    void noteLostBytes();
    // Why the last transfer failed at the network endpoint's host: "12 bytes never reached the
    // host (tcp:127.0.0.1:4001)" (a punch), "the host left (...) before the end of the program;
    // line 41 was cut off there and is marked ..."; empty when it did not. Signals a READ wrote
    // that never arrived fail nothing by themselves.
    QString hostFailureText() const;

    // --- the port ---
    CommPort& comm() { return *m_comm; }
    const CommPort& comm() const { return *m_comm; }
    // What passed the port: the events of the wire and their measurements.
    WireRecorder& recorder() { return m_recorder; }
    const WireRecorder& recorder() const { return m_recorder; }

public slots:
    void setSettings(const ControlSettings& settings);
    void setReferenceText(const QStringList& lines);
    // A program file replaces the program memory (a running punch ends first); the first line
    // becomes the active one.
    void loadProgram(const QStringList& lines);

    // The keys of the tape interface.
    void read();          // READ
    void reset();         // RESET
    void deleteProgram(); // DELETE
    void startPunch();    // PUNCH; returns at once, transferEnded tells the end
    // Ends a running punch at once, as the program ends: its end character goes out now.
    void stopPunchNow();
    void sendTestProgram();        // "(X*"
    void sendEndCharacter();       // "#20": one DC4
    void setRts(bool on) override; // "CTS On" / "CTS Off"
    void setDtr(bool on);          // "DTR On" / "DTR Off"
    void sendXon();                // "Xon"
    void sendXoff();               // "Xoff"

    // Moves to port n (COMn) and opens it; n outside 1 to 255 means port 1.
    void switchPort(int n);
    // Moves to a device given by its path; number is the COM number it shows (0: none).
    void switchPortToDevice(const QString& path, int number);
    // The port list's text was picked or committed: switches after start-up only.
    void choosePort(const QString& portListText);
    // The late start-up has finished: from now on choosePort switches.
    void finishStartup() { m_startupDone = true; }
    // Shows a text in the port label (a port name that names no port, say).
    void setPortLabel(const QString& text) { showPortLabel(text); }
    // Applies the settings' line parameters to the port (and with Xon/Xoff, RTS and DTR by the
    // two "Always On" boxes).
    void applyPortSettings();
    // Looks once for the lost device (the wait's timer runs this); reopens the port when found.
    void checkLostPort();
    // Moves the active line to n (an empty memory first gets one empty line; n is clamped).
    void setActiveLine(int n);
    // Stops the repeat cycle and the drip feed (a scripted run that ends).
    void stopCycleTimers();
    // Holds the host (hold) or lets it go on, as the feed hold does: RTS off/on with CTS/RTS and
    // None, DC3/DC1 with Xon/Xoff. Nothing is written when the hold is already as asked.
    void holdHost(bool hold);
    // Closes the port on purpose, as a cable pulled out (linesOff false) or the control switched
    // off (linesOff: RTS and DTR drop first). A running transfer ends at once ("port closed"),
    // nothing is sent, and the port stays closed until it is opened again (switchPort...).
    void closePort(bool linesOff);

signals:
    void statusTextChanged(const QString& text); // shows at once, also mid-transfer
    void portLabelChanged(const QString& text);
    void lampChanged(Lamp lamp, bool on); // lime when on, red when off
    void activeLineChanged(int line);
    void editIndicatorChanged(bool on);    // blinking while a transfer runs
    void errorAdded(const QString& entry); // a mismatching line of the line check
    // The same line, as received and as the reference has it (hasExpected false: the reference
    // has no line of that number); right after errorAdded.
    void lineMismatch(int line, const QString& received, const QString& expected, bool hasExpected);
    // A received program ended with the line check on: the cycles and passes so far.
    void lineCheckCounted(int cycles, int passes);
    void errorsCleared();
    void transferStarted(TransferKind kind);
    void transferEnded(TransferKind kind, EndReason reason);
    void portLost(const QString& message);
    // The lost port's device came back and the port is open again.
    void portReturned();
    // The status text just shown (statusTextChanged came first) is an alarm: the panel paints it
    // red until the next status text. Raised when the host sent more characters after a DC3 (or
    // RTS off) than the tolerance allows: "Overrun: 14 characters after DC3 (limit 10)"; and when
    // a READ gets bytes of another tape code: "received 120 bytes that are not ISO: is the host
    // sending EIA?".
    void statusAlarm(const QString& text);
    // The transfer just started waits for a network endpoint's host (isWaitingForHost()).
    void waitingForHost(const QString& address);

private:
    friend class ControlEngineTestSeam;

    // --- what the parts ask of the control ---
    bool addReceivedLine(const QString& line) override;
    void endProgram(EndReason reason) override;
    void showStatus(const QString& text) override;
    void showAlarm(const QString& text) override;
    void hostFlowControl(bool hold) override;
    void countReceived(qint64 bytes) override;
    void countSignalSent(unsigned char byte) override;
    const ProgramMemory& program() const override { return m_memory; }
    void showActiveLine(int line) override;
    void countSent(qint64 bytes, qint64 lines) override;
    void sendSignal(unsigned char byte) override;
    void punchFinished(EndReason reason) override;
    void takeHostInput() override;
    int formatType() const override { return m_formatType; }
    void showPortLabel(const QString& text) override;
    void showLamp(Lamp lamp, bool on) override;
    void portOpened() override;
    void portSwitching() override;
    // --- what a control family asks of the control ---
    QString programName() const override;
    void writeBytes(const QByteArray& bytes) override;
    void countSentLines(qint64 lines) override;
    void startFramedPunch(const PunchFraming& framing) override;
    void transferDone(EndReason reason) override;
    void raiseAlarm(const QString& number, const QString& text, qint64 line) override;

    // --- the control's own steps ---
    void setEditIndicator(bool on);
    void setStatusText(const QString& text);
    void clearErrors();
    void checkReceivedLine(int index, const QString& line);
    void setDripFeedTimerActive(bool active);
    void setRepeatTimerActive(bool active);
    void purgePort();
    void setXonLed(bool on);
    void dripFeedTick();
    void repeatCycle();
    // READ, DELETE or a loaded program while a punch runs: the punch ends first.
    void endPunchFor(EndReason reason);
    // RESET with the reason the transfer ends for (when one runs).
    void resetFor(EndReason reason);
    void beginTransfer(TransferKind kind);
    void endTransfer(EndReason reason);
    // The program memory reached its limit, or memory ran out (outOfMemory): the transfer stops
    // as by RESET, which tells the host to stop, and the status line says why. What was received
    // stays in the program memory.
    void stopForFullMemory(bool outOfMemory);
    void onDeviceLost(const QString& message);
    void onPeerChanged();
    void onEndpointChanged();
    void hostArrived();
    void hostLeft();
    // READ's signal to the host that it may send: DC1 with Xon/Xoff, RTS on with CTS/RTS.
    void giveReadSignal();
    // Takes in what the host sent before it left, while the READ runs.
    void takeLeftInput();
    // Ends the READ a leaving host cut off.
    void cutRead();
    void showWaitingForHost();
    // Ends a punch that waited for a host, as the punch's own end would.
    void endWaitingPunch(EndReason reason);
    // The port is a network endpoint (it has an address).
    bool isNetworkPort() const { return !m_comm->EndpointAddress().isEmpty(); }
    void onOverrun(const WireHold& hold);
    void showWaitingAlarm();
    // The family the settings name: its strategy is made anew when it changes.
    void useControlFamily(ControlFamily family);
    void onDialectBytes(int count);
    void onModemInputsForDialect();
    void readWithDialect();
    void punchWithDialect();
    void resetDialect(EndReason reason);
    // Runs an operation of the control; memory that runs out inside it stops the transfer with a
    // message instead of ending the program.
    template <class Operation> void guarded(Operation&& operation) {
        try {
            operation();
        } catch (const std::bad_alloc&) {
            stopForFullMemory(true);
        }
    }

    ControlSettings m_settings;
    ControlMode m_mode = ControlMode::Listening;
    int m_formatType = 0;             // the tape code in force (see tapeCode())
    bool m_hardwareHandshake = false; // the feed hold works on RTS (CTS/RTS, None), not DC3/DC1
    bool m_feedHold = false;          // the feed-hold emulation has paused the host
    bool m_startupDone = false;       // the late start-up has finished
    ProgramMemory m_memory;
    QStringList m_errors;
    int m_lineCheckCycles = 0;
    int m_lineCheckPasses = 0;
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
    std::optional<TransferKind> m_activeTransfer;
    std::optional<TransferKind> m_lastTransfer;
    std::optional<EndReason> m_lastEndReason;
    TransferCounters m_counters;
    QElapsedTimer m_transferClock;
    qint64 m_transferEndedMs = -1;
    ConfiguredPortsSource m_configuredPorts;
    bool m_waitForLostPort = false;
    SerialDeviceScan m_deviceScan;
    DeviceIdentity m_openedDevice;
    std::optional<DeviceIdentity> m_lostDevice;
    bool m_punchWaitsForHost = false; // PUNCH was pressed with no host: it starts with one
    bool m_readSignalGiven = false;   // the READ's DC1 (or RTS) went to a host
    bool m_inputLimitRaised = false;  // the READ raised the port's input limit
    bool m_receiving = false;         // the receiver handles a block now
    QString m_endpointAddress;
    QString m_peerRequest;
    qint64 m_lostAtStart = 0; // CommPort::BytesLost() when the transfer began
    qint64 m_lostNoted = 0;   // CommPort::BytesLost() as last recorded
    int m_cutLine = -1;
    std::optional<ControlAlarm> m_lastAlarm;
    QString m_loadedProgramName;

    WireRecorder m_recorder; // outlives the port, which reports to it until it is closed
    std::unique_ptr<CommPort> m_comm;
    PortControl m_port;
    ProgramReceiver m_receiver;
    PunchJob m_punch;
    ControlFamily m_family = ControlFamily::Panel;
    std::unique_ptr<DialectTransfer> m_dialect; // none for the panel
    std::array<char, ProgramReceiver::kReceiveBufferBytes> m_dialectBuffer{};
};
