#pragma once

#include "device/serial/ModemInputs.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

enum class SerialParity { None, Even, Odd };

// What the port object needs of a device. The implementations: PosixSerialDevice (a real tty or
// pty), the network endpoints (TcpListenDevice, TcpClientDevice, Rfc2217ListenDevice,
// Rfc2217ClientDevice), the system's device that picks one of them by the path it opens
// (SystemSerialDevice), and a fake for tests. Setters return false when the device cannot honour
// them (a pty has no RTS/DTR, 7 data bits or parity); that changes nothing and stops nothing.
class SerialDevice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SerialDevice() override = default;

    // Opens the device exclusively; on failure errorString() holds the system's message.
    virtual bool open(const QString& path) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual QString errorString() const = 0;
    // The process id of the program holding the device when the last open failed because the
    // device was in use; 0 when it failed for another reason, succeeded, or the holder is unknown.
    virtual qint64 busyProcessId() const = 0;

    virtual bool setBaudRate(qint32 baud) = 0;
    virtual bool setDataBits(int bits) = 0;
    virtual bool setStopBits(int bits) = 0;
    virtual bool setParity(SerialParity parity) = 0;
    virtual bool setRts(bool on) = 0;
    virtual bool setDtr(bool on) = 0;

    // Takes every byte and never waits: what the device cannot pass on at once waits in its own
    // queue (counted by bytesQueued()) and goes out as the line or the connection takes it, in
    // order. Returns the number of bytes taken: all of them while open, 0 while closed. A writer
    // that must not run ahead of the line asks bytesQueued() first.
    virtual qint64 write(const QByteArray& bytes) = 0;
    virtual qint64 bytesAvailable() const = 0;
    virtual qint64 read(char* buffer, qint64 maxBytes) = 0;
    // Bytes written but not yet sent: the driver's own buffer plus the kernel's output queue.
    virtual qint64 bytesQueued() const = 0;
    // Discards pending input and output.
    virtual void purge() = 0;

    // Bytes that have reached the system but not yet this device's own buffer (the kernel's input
    // queue): they come with a later readyRead(). 0 when the device cannot tell.
    virtual qint64 bytesPending() const { return 0; }
    // Whether written bytes can wait in a queue before they go out on the line, as in a UART's
    // driver. A device that passes every byte on at once (a pty) has no such queue.
    virtual bool queuesOutput() const { return true; }
    // Whether the device's own line paces what passes it, a character taking its frame's time each
    // way (an open tty with a UART behind it). A pty or a network endpoint passes bytes at the
    // speed of memory: false, as while closed.
    virtual bool pacesItself() const { return false; }
    // Most bytes the device takes from the system into a buffer of its own before a read makes
    // room; while that buffer is full the rest waits in the system, which holds the sender back.
    // 0: the device keeps no such buffer. A change applies at once and is kept across close and
    // open. A network endpoint reads its connection until this many wait (64 KiB unless set), so
    // a host that sends a program and closes at once loses nothing that it had sent.
    virtual void setReadBufferLimit(qint64 bytes) { Q_UNUSED(bytes); }
    virtual qint64 readBufferLimit() const { return 0; }
    // The modem inputs as they are now; nothing when the device has no modem lines (a pty) or is
    // closed. A device that has them reports changes by modemInputsChanged().
    virtual std::optional<ModemInputs> modemInputs() const { return std::nullopt; }
    // What a network endpoint is doing, for the port label ("tcp-listen:127.0.0.1:4001, waiting
    // for a host"); empty for a tty. Changes are reported by endpointStateChanged().
    virtual QString endpointState() const { return QString(); }

    // Takes in what the system already holds for the device, as a read notification would (then
    // readyRead() follows), without waiting: for a writer that must see the peer's signals
    // before it writes on. Nothing by default.
    virtual void pollInput() {}

    // Whether something is at the other end to take what is written: always for a tty (a UART
    // cannot tell an unplugged cable); for a network endpoint, while a host is connected and
    // ready. Changes are reported by peerChanged().
    virtual bool hasPeer() const { return true; }
    // Bytes write() took that will never reach a peer (written while none was there, or still
    // queued when the connection dropped), since the device opened.
    virtual qint64 bytesLost() const { return 0; }
    // What the peer asked of the line, when it can ask (an RFC 2217 host: "host asked 9600 8N1,
    // Xon/Xoff"); empty when it asked nothing, or cannot. Changes come with endpointStateChanged().
    virtual QString peerRequest() const { return QString(); }
    // The address a network endpoint really uses while open ("tcp-listen:127.0.0.1:40123" for
    // tcp-listen:0, where the system chose the port); empty for a tty and while closed.
    virtual QString endpointAddress() const { return QString(); }
    // A listening network endpoint: a host that has been silent (nothing received, nothing
    // written to it) this long gives way to a new connection; 0 (the default): never. Kept across
    // close and open.
    virtual void setIdleTimeoutMs(int ms) { (void)ms; }

    // The device of the system: opens a tty or pty of this machine by its path, or a network
    // endpoint by its address (see NetworkAddress).
    static std::unique_ptr<SerialDevice> createSystemDevice();

signals:
    void readyRead();
    // Bytes of the device's own queue went out (bytesQueued() became smaller). A queue the device
    // cannot watch (a UART driver's) is not reported: ask bytesQueued().
    void bytesWritten();
    // The device vanished while open (adapter unplugged, pty master closed). Emitted once;
    // the device is closed when this is emitted.
    void lost(const QString& message);
    // A modem input changed while open (the device looks at them at least every 10 ms).
    void modemInputsChanged();
    // endpointState() changed (a host connected or left, a host's request).
    void endpointStateChanged();
    // hasPeer() changed.
    void peerChanged();
};
