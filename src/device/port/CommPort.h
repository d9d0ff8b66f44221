#pragma once

#include "device/port/PortTap.h"
#include "device/serial/SerialDevice.h"

#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

class LineTicker;

// Maps a port number (COMn) to a device path; empty when none is known.
using PortPathResolver = std::function<QString(int portNumber)>;

// The serial port object of one control (its Comm1). Line parameters persist across close and
// open; a change while open takes effect at once. The device never does flow control of its own:
// the control drives both handshakes itself. A write never waits: the device takes every byte,
// queueing what the line cannot take yet (WriteBufFree() tells the room left in 2048 bytes). RxChar
// is delivered on the thread of this object and never nests in itself, also when a handler lets
// pending events run.
//
// Line-rate emulation (SetEmulateLineRate(), off by default): on a device without a UART of its
// own (a pty, a network endpoint) bytes cross no faster than the set rate and frame allow, each
// way, as on a cable (see LineRateDevice); a real UART paces itself and nothing changes there. It
// takes effect at once, also while open, and stays set across close and open. While it is in
// effect (PacesLine()) written bytes wait in a queue like a UART's (QueuesOutput() is true,
// OutQueCount() counts them, OutputDrained() tells as they go), and received bytes reach this
// object, and its tap, as they come off the emulated line.
//
// A port object with a tap (setTap()) reports what passes it: received bytes as they reach it
// (it takes them from the device into an input buffer of its own, bounded by kInputBufferBytes, as
// soon as the device reports them), every write, every change of RTS and DTR it makes, the modem
// inputs the device reports, opening, closing, loss and purges.
class CommPort : public QObject {
    Q_OBJECT
public:
    static constexpr int kWriteSizeBytes = 2048;
    static constexpr int kReadSizeBytes = 4096;
    static constexpr int kReadTimeoutMs = 1000;
    static constexpr qint64 kInputBufferBytes = 64 * 1024;

    CommPort(std::unique_ptr<SerialDevice> device, PortPathResolver resolver,
             QObject* parent = nullptr);
    ~CommPort() override; // closes the port

    // Opens the device exclusively: the device path when one is set, else the device of
    // PortNum(). RTS and DTR are off afterwards. On failure returns false, lastError() holds the
    // system's message and busyProcessId() the process that holds the device, if that was why.
    bool Open();
    void Close();
    bool Active() const;
    QString lastError() const;
    qint64 busyProcessId() const;

    int PortNum() const;
    void SetPortNum(int portNumber); // only while closed
    // A device path that overrides the port number's device; empty: none. Only while closed.
    QString DevicePath() const;
    void SetDevicePath(const QString& path);
    // The path the last Open() used or tried; empty when none was found.
    QString resolvedPath() const;

    int Baudrate() const;
    void SetBaudrate(int baud);
    int Databits() const;
    void SetDatabits(int bits);
    int Stopbits() const;
    void SetStopbits(int bits);
    SerialParity Parity() const;
    void SetParity(SerialParity parity);

    void SetEmulateLineRate(bool on);
    // The line-rate wake-ups come from ticker, shared by the ports of a shop (see LineTicker).
    void SetLineTicker(LineTicker* ticker);
    bool EmulatesLineRate() const;
    // The line is paced now: emulation is on, the port is open and its device has no UART.
    bool PacesLine() const;

    void SetRTS(bool on); // nothing happens on a closed port
    void SetDTR(bool on);

    void PurgeReadWrite();
    // Writes one signal byte (DC1, DC3, DC4, ...): recorded as a signal, with the input that was
    // already under way when it went out.
    bool WriteChar(unsigned char byte);
    qint64 WriteBuf(const char* data, qint64 size);
    bool WriteText(const QByteArray& text);
    // 2048 less the bytes still queued; 0 while closed.
    int WriteBufFree() const;
    // Hands on at once what has reached the machine: the device takes in what the system holds
    // for it, and when bytes are waiting RxChar is emitted now -- unless a handler of it is
    // running, which then sees them. For a writer that must see the peer's signals first.
    void DeliverWaiting();
    // Reads up to maxBytes waiting bytes; 0 on a closed port, -1 on a read error.
    qint64 ReadBuf(char* buffer, qint64 maxBytes);
    qint64 InQueCount() const;
    // Bytes written and not yet sent (the device's queue); 0 while closed.
    qint64 OutQueCount() const;
    // Whether written bytes can wait in the device's queue (a UART's driver; not a pty).
    bool QueuesOutput() const;
    // The modem inputs as the device reports them now; nothing on a port without modem lines (a
    // pty) or a closed one.
    std::optional<ModemInputs> ModemInputsNow() const;
    // What a network endpoint is doing ("tcp-listen:127.0.0.1:4001, waiting for a host"); empty
    // for a tty and while closed.
    QString EndpointState() const;
    // Whether something is at the other end (always for a tty; a network endpoint's host); false
    // while closed.
    bool HasPeer() const;
    // Bytes written since the port opened that never reached a peer (see SerialDevice).
    qint64 BytesLost() const;
    // What the peer asked of the line ("host asked 9600 8N1, Xon/Xoff" from an RFC 2217 host);
    // empty when it asked nothing, and while closed.
    QString PeerRequest() const;
    // The address a network endpoint really uses ("tcp-listen:127.0.0.1:40123" for
    // tcp-listen:0); empty for a tty and while closed.
    QString EndpointAddress() const;
    // How many received bytes the device may hold for the control (see SerialDevice); kept
    // across close and open, and given to the device at once when open.
    void SetInputLimit(qint64 bytes);
    // A listening network endpoint's idle limit (see SerialDevice); 0: none. Kept alike.
    void SetIdleTimeoutMs(int ms);

    // Where the port reports what passes it; none (the default): nothing is reported. The tap
    // must outlive the port or be taken away first.
    void setTap(PortTap* tap);

signals:
    // Bytes are waiting (count >= 1). Never emitted while a handler of it is still running.
    void RxChar(int count);
    // The device vanished; the port is closed already. message is the system's text.
    void DeviceLost(const QString& message);
    // EndpointState() changed while open.
    void EndpointChanged();
    // Bytes the device had queued went out: there may be room to write again (not reported for a
    // UART driver's queue: ask OutQueCount()).
    void OutputDrained();
    // HasPeer() changed while open.
    void PeerChanged();
    // The device reported a change of its modem inputs (ModemInputsNow()).
    void ModemInputsChanged();

private:
    void applyLineParameters();
    void onReadyRead();
    void scheduleRxChar();
    void deliverRxChar();
    void onLost(const QString& message);
    void onModemInputsChanged();
    // Moves what the device holds into the input buffer, recording it, as far as there is room.
    // Returns the device's read result: the bytes taken, or -1 when its read failed.
    qint64 takeArrivals();
    qint64 unreadInput() const;
    void dropInput();
    // Input at the machine that is not recorded yet: the device's buffer and the system's queue.
    qint64 inputUnderWay() const;
    // A tap is set and listening.
    bool tapping() const;

    struct Private;
    std::unique_ptr<Private> d;
};
