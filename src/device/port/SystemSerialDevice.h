#pragma once

#include "device/serial/SerialDevice.h"

#include <memory>

// The device of the system, whatever the port names: at each open it picks the implementation by
// the path's kind -- tcp-listen:, tcp:, rfc2217-listen: and rfc2217: addresses a network endpoint
// (TcpListenDevice, TcpClientDevice, Rfc2217ListenDevice, Rfc2217ClientDevice), anything else a
// tty or pty (PosixSerialDevice) -- and passes every call and signal on to it. The port object can
// so move between a tty and a network endpoint while the program runs. The line settings, the
// read buffer limit and the idle limit made while closed go to whichever implementation opens
// next.
class SystemSerialDevice : public SerialDevice {
    Q_OBJECT
public:
    explicit SystemSerialDevice(QObject* parent = nullptr);
    ~SystemSerialDevice() override;

    bool open(const QString& path) override;
    void close() override;
    bool isOpen() const override;
    QString errorString() const override;
    qint64 busyProcessId() const override;

    bool setBaudRate(qint32 baud) override;
    bool setDataBits(int bits) override;
    bool setStopBits(int bits) override;
    bool setParity(SerialParity parity) override;
    bool setRts(bool on) override;
    bool setDtr(bool on) override;

    qint64 write(const QByteArray& bytes) override;
    void pollInput() override;
    qint64 bytesAvailable() const override;
    qint64 read(char* buffer, qint64 maxBytes) override;
    qint64 bytesQueued() const override;
    void purge() override;
    qint64 bytesPending() const override;
    bool queuesOutput() const override;
    bool pacesItself() const override;
    void setReadBufferLimit(qint64 bytes) override;
    qint64 readBufferLimit() const override;
    std::optional<ModemInputs> modemInputs() const override;
    QString endpointState() const override;
    bool hasPeer() const override;
    qint64 bytesLost() const override;
    QString peerRequest() const override;
    QString endpointAddress() const override;
    void setIdleTimeoutMs(int ms) override;

    // The implementation in use (the last one opened): for tests and diagnostics.
    SerialDevice* current() const { return m_device.get(); }

private:
    enum class Kind { Tty, TcpListen, TcpClient, Rfc2217Listen, Rfc2217Client };
    static Kind kindOf(const QString& path);
    void use(Kind kind);

    Kind m_kind = Kind::Tty;
    std::unique_ptr<SerialDevice> m_device;
    QString m_error; // why the last open failed before any implementation was asked
    // Line settings made while closed go to whichever implementation opens next.
    qint32 m_baud = 9600;
    int m_dataBits = 8;
    int m_stopBits = 1;
    SerialParity m_parity = SerialParity::None;
    qint64 m_readBufferLimit = 0; // 0: the implementation's own
    int m_idleTimeoutMs = 0;
};
