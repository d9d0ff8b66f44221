#pragma once

#include "device/port/LineClock.h"
#include "device/port/LineTicker.h"
#include "device/serial/SerialDevice.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <memory>

// A device between the port object and the device it opens that, when asked (setEnabled()), makes
// a line without a UART of its own (a pty, a network endpoint) carry bytes no faster than a cable
// would: one character per frame time each way, the frame being 1 start bit, the data bits, a
// parity bit unless the parity is none, and the stop bits, at the baud rate. The rate and frame
// are the ones last asked for by the setters, whether the inner device honoured them or not (a pty
// refuses 7 data bits and parity, and is paced as the control set it all the same). A change takes
// effect at once, and so does turning pacing on or off, also while open.
//
// Pacing is in effect (isPacing()) while it is enabled and the inner device is open and does not
// pace itself (SerialDevice::pacesItself(): a real UART's line paces itself, and nothing changes
// there). Otherwise every call and signal passes straight through.
//
// While pacing:
// - Writing: write() takes every byte at once into a pacing queue (it never waits and never drops)
//   and the bytes go on to the inner device as the line would have sent them, each when its last
//   bit has gone. queuesOutput() is true, and bytesQueued() is what the line has not sent by now
//   (it shrinks with the line's time, as a UART's queue does) and the inner device's queue
//   together. bytesWritten() is emitted when a wake-up has passed bytes on (never from inside
//   write()), so a writer need not poll. A character written when the line is idle starts at
//   once. One written in answer to bytesWritten() (within kReactionMs) starts as if that signal
//   had come when the first of the bytes it tells of had gone (a wake-up comes up to a
//   millisecond later): a writer that answers at once keeps the line busy, as on a UART that
//   tells of every character, and a slower one leaves it idle for as long as it took.
// - Reading: bytes are taken from the inner device only as they would have come off the line
//   since the sender began, each a frame time after the one before. What the sender wrote ahead
//   stays where it is: in the inner device's buffer, which is kept small (inputHeldBytes(): 20 ms
//   of the line), and behind it in the system's pty or socket, which then holds the sender back as
//   a cable would. bytesAvailable() is what has come off the line and is not read yet, and
//   readyRead() goes out when that grows. bytesPending() is 0: a byte the sender wrote that has
//   not come off the line is the sender's, as the bytes in a host's UART queue are on a cable, not
//   input under way at the machine. So a hold of Kavro's (its DC3 or RTS off, which the port
//   object records with bytesAvailable() + bytesPending() as under way) counts every byte that
//   comes off the line after the signal, the bytes the host had written ahead included: what the
//   same host shows on a cable. (Input that has crossed by the time but is still in the system,
//   beyond the inner device's buffer, counts as not crossed until the inner device has it, within
//   the same pass of the event loop: the line's time is kept all the same, and it comes as soon
//   as the inner device takes it.) A line whose sender had nothing more to send is idle; the next
//   byte starts a new period when it reaches the inner device, so an idle line builds no credit.
// - purge() discards what is on this side of the line: the pacing queue (what the line has sent
//   by then goes on), and the input that had come off the line unread when bytesAvailable() was
//   last asked (a caller that counts what it discards just before drops exactly what it counted).
//   What the sender has not sent yet (still in the system) keeps coming, and what went out
//   already stays with the peer, as with a purge at one end of a cable.
// - close() and a loss drop the pacing queue, as a device drops its output queue. The modem
//   lines, the line setters, open, close, loss, hasPeer(), bytesLost() and the endpoint's state
//   pass through (bytes still in the pacing queue when a connection drops are counted by the
//   inner device as lost when they reach it).
//
// The clock is event-driven: one precise single-shot timer runs while there is something to pace
// (output queued, input not yet off the line) and wakes at most once a millisecond; each wake-up
// releases every character whose time has come, so the long-run rate is exact. A stream goes in
// batches of batchCharacters() (up to kBatchCharacters, as a UART's receive FIFO fills to its
// trigger level before it interrupts, and never more than kBatchMs of the line): the wake-up
// comes when the last character of the batch has crossed, or the last one there is, if fewer
// are. The first character after an idle line waits for no batch: it is told of at its own time
// (to the wake-up's millisecond), so the moment a host starts sending (its reaction to a DC1) is
// measured as before; where a sender stops, its last character too is told of at its own time.
// Inside a stream a character is told of up to kBatchMs late, well inside the gaps a hold's
// verdict looks at (WireHold). Pacing a character at a time cost a wake-up of the event loop per
// character: a thousand controls at 9600 baud asked for a million a second. Nothing waits or
// sleeps, and nothing passes while the event loop does not run: a stall keeps the line's time
// (what is due goes at the next wake-up) up to LineClock::kMaxCreditMs, and loses what lies
// beyond.
class LineRateDevice : public SerialDevice {
    Q_OBJECT
    friend class LineTicker;

public:
    static constexpr qint64 kReactionMs = 5;
    static constexpr qint64 kMinInputHeldBytes = 64;
    static constexpr qint64 kInputHeldMs = 20;
    static constexpr qint64 kBatchCharacters = 8;
    static constexpr qint64 kBatchMs = 10;

    explicit LineRateDevice(std::unique_ptr<SerialDevice> inner, QObject* parent = nullptr);
    ~LineRateDevice() override;

    // Off by default.
    void setEnabled(bool on);
    // The wake-ups come from ticker, shared with other ports of this thread, instead of a timer
    // of this device's own (nullptr: its own again; so too once the ticker is gone).
    void setTicker(LineTicker* ticker);
    bool isEnabled() const { return m_enabled; }
    bool isPacing() const { return m_pacing; }
    SerialDevice* inner() const { return m_inner.get(); }
    // The most bytes the inner device's buffer holds while pacing: kInputHeldMs of the line, at
    // least kMinInputHeldBytes.
    qint64 inputHeldBytes() const;
    // The characters a wake-up waits for in a stream: kBatchMs of the line, 1 to kBatchCharacters.
    qint64 batchCharacters() const;

    bool open(const QString& path) override;
    void close() override;
    bool isOpen() const override { return m_inner->isOpen(); }
    QString errorString() const override { return m_inner->errorString(); }
    qint64 busyProcessId() const override { return m_inner->busyProcessId(); }

    bool setBaudRate(qint32 baud) override;
    bool setDataBits(int bits) override;
    bool setStopBits(int bits) override;
    bool setParity(SerialParity parity) override;
    bool setRts(bool on) override { return m_inner->setRts(on); }
    bool setDtr(bool on) override { return m_inner->setDtr(on); }

    qint64 write(const QByteArray& bytes) override;
    qint64 bytesAvailable() const override;
    // The inner device takes in what the system holds; while pacing only what has come off the
    // line by now becomes available.
    void pollInput() override { m_inner->pollInput(); }
    qint64 read(char* buffer, qint64 maxBytes) override;
    qint64 bytesQueued() const override;
    void purge() override;
    qint64 bytesPending() const override;
    bool queuesOutput() const override;
    bool pacesItself() const override { return m_pacing || m_inner->pacesItself(); }
    void setReadBufferLimit(qint64 bytes) override;
    qint64 readBufferLimit() const override;
    std::optional<ModemInputs> modemInputs() const override { return m_inner->modemInputs(); }
    QString endpointState() const override { return m_inner->endpointState(); }
    bool hasPeer() const override { return m_inner->hasPeer(); }
    qint64 bytesLost() const override { return m_inner->bytesLost(); }
    QString peerRequest() const override { return m_inner->peerRequest(); }
    QString endpointAddress() const override { return m_inner->endpointAddress(); }
    void setIdleTimeoutMs(int ms) override { m_inner->setIdleTimeoutMs(ms); }

private:
    // What has come off the line by nowNs and is not read yet.
    qint64 arrived(qint64 nowNs) const;

    qint64 nowNs() const { return m_clock.nsecsElapsed(); }
    void updatePacing();
    void startPacing();
    void stopPacing(bool handOver);
    void applyFrame();
    int bitsPerCharacter() const;

    qint64 queuedOutput() const { return m_output.size() - m_outputStart; }
    // Hands the first count bytes of the pacing queue on to the inner device.
    void passOnOutput(qint64 count, qint64 now);
    // Whether the inner device or the system holds bytes of the sender.
    bool hasInputBehind() const;
    void noteInputIdle();

    void onInnerReadyRead();
    void onInnerLost(const QString& message);
    // Releases the output whose time has come, tells of input that came off the line, and sets
    // the timer for the next character.
    void service();
    void schedule(qint64 now);
    void stopWakeUp();
    bool isWakeUpSet() const;

    std::unique_ptr<SerialDevice> m_inner;
    bool m_enabled = false;
    bool m_pacing = false;
    QElapsedTimer m_clock;
    QTimer m_wakeUp;
    qint64 m_wakeAtNs = 0; // when the wake-up, while set, is due
    QPointer<LineTicker> m_ticker;

    // The frame as last asked for.
    qint32 m_baud = 9600;
    int m_dataBits = 8;
    int m_stopBits = 1;
    SerialParity m_parity = SerialParity::None;

    LineClock m_out;
    LineClock m_in;
    QByteArray m_output; // the pacing queue: bytes from m_outputStart on
    qint64 m_outputStart = 0;
    qint64 m_lastReleaseNs = -1;      // when output last went on to the inner device
    qint64 m_releasedFirstDoneNs = 0; // when the first byte of that release had gone
    bool m_inputIdle = true;          // the sender had nothing on its way at the last look
    bool m_inputStreaming = false;    // input of this busy period has been told of: batches now
    qint64 m_announced = 0;           // bytesAvailable() when readyRead() last went out, less reads
    qint64 m_innerReadLimit = 0;      // the inner device's read buffer limit when pacing began
    mutable qint64 m_lookNs = -1;     // when bytesAvailable() was last asked
};
