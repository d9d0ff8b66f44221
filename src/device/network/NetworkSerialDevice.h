#pragma once

#include "device/network/NetworkAddress.h"
#include "device/network/TelnetParser.h"
#include "device/serial/SerialDevice.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <memory>

class QTcpSocket;

// What the network endpoints have in common: one TCP connection to a host at a time, carrying the
// tape bytes (raw, or as Telnet data for RFC 2217), behind the device interface of a serial line.
//
// Open means the endpoint is in service (listening, or connecting to its host); the control sees
// an open port whether a host is connected or not. hasPeer() tells whether a host is there and
// ready: from the connection on, unless a subclass makes it wait (an RFC 2217 host opening its
// port). peerChanged() tells every change.
//
// Nothing written is dropped behind anyone's back. write() takes every byte and never waits.
// While there is a peer the bytes go to the connection, in order; bytesQueued() counts those not
// sent yet (this program's queue and the system's unsent bytes), so a writer that asks it first
// holds back as on a full UART, and bytesWritten() is emitted as the queue shrinks (the system's
// part is watched every kDrainPollMs while it holds bytes). No timer ever closes a slow host.
// Bytes written while there is no peer are lost, and so are those still undelivered when a
// connection ends (this program's queue and what the system had not yet seen acknowledged, read
// from the socket before it is gone): bytesLost() counts both, the first of each run of writes
// without a peer is told by a warning, and so is each connection that ends with bytes
// undelivered. Bytes the host's system acknowledged but its program never read cannot be seen
// from here; nor can the bytes a host had not sent yet when it reset the connection (as a host
// does that closes with bytes unread: their count is unknown), but each reset is told by a
// warning and counted (hostResets()).
//
// Reading: the connection is read as bytes come until inputLimit() bytes wait for the reader
// (64 KiB unless set; the control sets its program memory for a transfer). While that many wait,
// nothing more is taken and TCP holds the host back. When a connection ends, what it still holds
// (this program's buffer and the system's) is read first: a program followed at once by the end of
// the connection arrives whole.
//
// Line settings (rate, frame) are kept and accepted: a raw TCP connection has no line of its own.
// Modem inputs: CTS and DSR are on while a host is connected, off while none is (a subclass may
// say otherwise). RTS and DTR cannot be set (false).
class NetworkSerialDevice : public SerialDevice {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultInputLimit = 64 * 1024;
    static constexpr qint64 kSocketReadBufferBytes = 64 * 1024;
    static constexpr int kDrainPollMs = 10;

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
    bool queuesOutput() const override { return true; }
    std::optional<ModemInputs> modemInputs() const override;
    bool hasPeer() const override { return hasHost() && m_peerReady; }
    qint64 bytesLost() const override { return m_lost; }
    QString endpointAddress() const override;
    // How many received bytes may wait for the reader (inputLimit in the contract above).
    void setReadBufferLimit(qint64 bytes) override;
    qint64 readBufferLimit() const override { return m_inputLimit; }

    // The address opened (or last opened), as it was written.
    const NetworkAddress& address() const { return m_address; }
    // A connection to a host is there (ready or not).
    bool hasHost() const { return !m_socket.isNull(); }
    // "127.0.0.1:51234": the connected host's address and port; empty without one.
    QString hostName() const;
    // Connections the host reset instead of closing them in order, since the endpoint opened:
    // what such a host had not sent yet never came (it cannot be counted here).
    int hostResets() const { return m_resets; }
    // Milliseconds since the connection last carried a byte either way (since it was made, if
    // none); 0 without a connection.
    qint64 msSinceTraffic() const;

protected:
    // The line settings as the control set them last.
    struct LineSettings {
        qint32 baud = 9600;
        int dataBits = 8;
        int stopBits = 1;
        SerialParity parity = SerialParity::None;
    };
    const LineSettings& line() const { return m_line; }
    // The line settings changed (a Telnet client passes them on).
    virtual void onLineSettingsChanged() {}

    // Opens the endpoint; a subclass parses its address with this first.
    bool takeAddress(const QString& path, NetworkAddress::Kind kind);
    void setOpen(bool open) { m_open = open; }
    void setError(const QString& message) { m_error = message; }
    // The address really in use, for messages (a listening endpoint's port chosen by the system).
    virtual NetworkAddress boundAddress() const { return m_address; }
    // Makes socket (connected) the connection to the host; it becomes a child of this object.
    void attachHost(QTcpSocket* socket);
    // Closes the connection to the host, if any, keeping what it sent that is not read yet and
    // counting what it did not take as lost.
    void detachHost();
    // A subclass found the connection unusable: closes it with a warning (the endpoint stays
    // open; a listening one waits for the next host).
    void dropHost(const QString& why);
    // Sends bytes as they are (no encoding), behind what is queued; false when no host is
    // connected.
    bool sendRaw(const QByteArray& bytes);
    // Whether the host is ready for data; attachHost() makes it ready unless
    // readyOnConnect() says otherwise.
    void setPeerReady(bool ready);
    virtual bool readyOnConnect() const { return true; }
    // Data bytes the current connection carried, both ways (no Telnet commands).
    qint64 connectionTraffic() const { return m_connectionTraffic; }

    // Telnet: from now on until the host leaves, the connection carries Telnet (0xFF doubled,
    // negotiation answered, COM port commands handed to onComPortCommand()); the opening
    // negotiation goes out at once.
    void startTelnet(bool asClient);
    bool usesTelnet() const { return m_telnet != nullptr; }
    const TelnetParser* telnet() const { return m_telnet.get(); }
    virtual void onComPortCommand(const TelnetParser::ComPortCommand& command) { (void)command; }
    // Received bytes, as they came, before they are decoded (a subclass watches the host's
    // activity).
    virtual void onReceived(const QByteArray& raw, const QByteArray& data) {
        (void)raw;
        (void)data;
    }

    // How bytes cross the connection: taken from what the host sent and given to it, raw or as
    // Telnet. A decoder may return fewer bytes than it got, never more.
    virtual QByteArray decode(const QByteArray& raw);
    QByteArray encode(const QByteArray& data);
    // A host connected (before the modem inputs are reported) or left.
    virtual void onHostConnected() {}
    virtual void onHostDisconnected() {}

private:
    // Wire bytes handed to the connection, in pieces, with the data bytes they carry: to tell how
    // many data bytes are behind a count of wire bytes not yet sent or acknowledged.
    struct Piece {
        qint64 wireEnd = 0; // the wire bytes handed over up to the end of this piece
        qint64 dataEnd = 0; // the data bytes alike
    };

    void onSocketReadable();
    void onSocketGone();
    void onSocketBytesWritten();
    void takeFromSocket();
    void schedulePull();
    void push(const QByteArray& wire, qint64 dataBytes);
    // The data bytes among the last wireBytes handed over.
    qint64 dataBehind(qint64 wireBytes) const;
    void forgetDelivered();
    qint64 unsentWire() const;
    qint64 unackedWire() const;
    void watchDrain();
    void loseWritten(qint64 bytes);

    bool m_open = false;
    QString m_error;
    NetworkAddress m_address;
    QPointer<QTcpSocket> m_socket;
    int m_watchFd = -1; // a second descriptor of the connection: its queues outlive Qt's close
    bool m_peerReady = false;
    LineSettings m_line;
    std::unique_ptr<TelnetParser> m_telnet;
    bool m_telnetFailing = false; // a close for a broken Telnet stream is on its way

    QByteArray m_input; // bytes from m_inputStart on are unread
    qint64 m_inputStart = 0;
    qint64 m_inputLimit = kDefaultInputLimit;
    bool m_pullQueued = false;

    std::deque<Piece> m_pieces; // handed over, not known to be acknowledged
    qint64 m_wireTotal = 0;
    qint64 m_dataTotal = 0;
    qint64 m_ackedWire = 0; // the wire bytes known to be acknowledged, and their data bytes
    qint64 m_ackedData = 0;
    QTimer m_drainPoll;
    qint64 m_lastQueued = 0;

    qint64 m_lost = 0;
    int m_resets = 0;
    bool m_dropping = false; // within a run of writes without a peer (warned once)
    QElapsedTimer m_lastTraffic;
    qint64 m_connectionTraffic = 0;
};
