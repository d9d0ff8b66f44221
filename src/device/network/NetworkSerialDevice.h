#pragma once

#include "device/network/NetworkAddress.h"
#include "device/serial/SerialDevice.h"

#include <QByteArray>
#include <QPointer>

class QTcpSocket;

// What the network endpoints have in common: one TCP connection to a host at a time, carrying the
// tape bytes, behind the device interface of a serial line.
//
// Open means the endpoint is in service (listening, or connecting to its host); the control sees
// an open port whether a host is connected or not. Bytes written while no host is connected are
// dropped as on a line with nothing at its other end: write() takes them, droppedBytes() counts
// them, and the first of each run of them is told by a warning.
//
// Reading: received bytes wait in an input buffer of bounded size (readBufferLimit, 64 KiB as a
// tty's). While it is full nothing more is taken from the connection, whose own buffer is bounded
// alike, so TCP's window holds the host back instead of this program's memory growing. Writing:
// bytes go to the connection's queue at once and never wait; bytesQueued() counts what the host
// has not taken yet, so a writer that asks it first never runs ahead.
//
// Line settings (rate, frame) are kept and accepted: a raw TCP connection has no line of its own.
// Modem inputs: CTS and DSR are on while a host is connected, off while none is (a subclass may
// say otherwise). RTS and DTR cannot be set (false).
class NetworkSerialDevice : public SerialDevice {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultReadBufferLimit = 64 * 1024;
    static constexpr qint64 kWriteQueueLimit = 64 * 1024;

    explicit NetworkSerialDevice(QObject* parent = nullptr);
    ~NetworkSerialDevice() override;

    bool isOpen() const override { return m_open; }
    QString errorString() const override { return m_error; }
    qint64 busyProcessId() const override { return 0; }

    bool setBaudRate(qint32 baud) override;
    bool setDataBits(int bits) override;
    bool setStopBits(int bits) override;
    bool setParity(SerialParity parity) override;
    bool setRts(bool on) override;
    bool setDtr(bool on) override;

    qint64 write(const QByteArray& bytes) override;
    qint64 bytesAvailable() const override { return m_input.size() - m_inputStart; }
    qint64 read(char* buffer, qint64 maxBytes) override;
    qint64 bytesQueued() const override;
    void purge() override;
    qint64 bytesPending() const override;
    bool queuesOutput() const override { return false; }
    std::optional<ModemInputs> modemInputs() const override;
    bool hasPeer() const override { return hasHost(); }
    qint64 bytesLost() const override { return m_dropped; }

    // The address opened (or last opened).
    const NetworkAddress& address() const { return m_address; }
    bool hasHost() const { return !m_socket.isNull(); }
    // "127.0.0.1:51234": the connected host's address and port; empty without one.
    QString hostName() const;
    // Bytes written while no host was connected, since the endpoint opened.
    qint64 droppedBytes() const { return m_dropped; }
    void setReadBufferLimit(qint64 bytes) override;
    qint64 readBufferLimit() const override { return m_readBufferLimit; }

protected:
    // The line settings as the control set them last.
    struct LineSettings {
        qint32 baud = 9600;
        int dataBits = 8;
        int stopBits = 1;
        SerialParity parity = SerialParity::None;
    };
    const LineSettings& line() const { return m_line; }

    // Opens the endpoint; a subclass parses its address with this first.
    bool takeAddress(const QString& path, NetworkAddress::Kind kind);
    void setOpen(bool open) { m_open = open; }
    void setError(const QString& message) { m_error = message; }
    // Makes socket (connected) the connection to the host; it becomes a child of this object.
    void attachHost(QTcpSocket* socket);
    // Closes the connection to the host, if any, keeping what it sent that is not read yet.
    void detachHost();
    // Sends bytes as they are (no encoding); false when no host is connected.
    bool sendRaw(const QByteArray& bytes);

    // How bytes cross the connection: taken from what the host sent (raw: as they came) and
    // given to it (raw: as they are). A decoder may return fewer bytes than it got, never more.
    virtual QByteArray decode(const QByteArray& raw) { return raw; }
    virtual QByteArray encode(const QByteArray& data) { return data; }
    // A host connected (before the modem inputs are reported) or left.
    virtual void onHostConnected() {}
    virtual void onHostDisconnected() {}
    // A subclass found the connection unusable: closes it with a warning (the endpoint stays
    // open, waiting for the next host).
    void dropHost(const QString& why);

private:
    void onSocketReadable();
    void onSocketGone();
    void takeFromSocket();
    void schedulePull();

    bool m_open = false;
    QString m_error;
    NetworkAddress m_address;
    QPointer<QTcpSocket> m_socket;
    LineSettings m_line;
    QByteArray m_input; // bytes from m_inputStart on are unread
    qint64 m_inputStart = 0;
    qint64 m_readBufferLimit = kDefaultReadBufferLimit;
    qint64 m_dropped = 0;
    bool m_dropping = false; // within a run of dropped writes (warned once)
    bool m_pullQueued = false;
};
