#pragma once

#include "device/SerialDevice.h"

#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>

// Maps a port number (COMn) to a device path; empty when none is known.
using PortPathResolver = std::function<QString(int portNumber)>;

enum class RtsControl { Disabled, Enabled, Handshake, Toggle };
enum class DtrControl { Disabled, Enabled, Handshake };

// Automatic flow control of the device. The program keeps all of it off and does flow control
// itself; these values exist because the port settings step writes them.
struct FlowControlSettings {
    bool OutCtsFlow = false;
    bool OutDsrFlow = false;
    DtrControl ControlDtr = DtrControl::Disabled;
    RtsControl ControlRts = RtsControl::Disabled;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
};

// The one serial port object, Comm1. Line parameters persist across close and open; a change
// while open takes effect at once. Writes are direct: a write returns when the device took every
// byte or after the write time-out. RxChar is delivered on the thread of this object and never
// nests in itself, also when a handler lets pending events run.
class CommPort : public QObject {
    Q_OBJECT
public:
    static constexpr int kWriteSizeBytes = 2048;
    static constexpr int kReadSizeBytes = 4096;
    static constexpr int kWriteTimeoutMs = 1000;
    static constexpr int kReadTimeoutMs = 1000;

    CommPort(std::unique_ptr<SerialDevice> device, PortPathResolver resolver,
             QObject* parent = nullptr);
    ~CommPort() override;  // closes the port

    // Opens the device of PortNum() exclusively; RTS and DTR are off afterwards.
    // On failure returns false and lastError() holds the system's message.
    bool Open();
    void Close();
    bool Active() const;
    QString lastError() const;

    int PortNum() const;
    void SetPortNum(int portNumber);  // only while closed

    int Baudrate() const;
    void SetBaudrate(int baud);
    int Databits() const;
    void SetDatabits(int bits);
    int Stopbits() const;
    void SetStopbits(int bits);
    SerialParity Parity() const;
    void SetParity(SerialParity parity);
    FlowControlSettings& FlowControl();

    void SetRTS(bool on);  // nothing happens on a closed port
    void SetDTR(bool on);
    bool CTS() const;
    bool DSR() const;

    void PurgeReadWrite();
    bool WriteChar(unsigned char byte);
    qint64 WriteBuf(const char* data, qint64 size);
    bool WriteText(const QByteArray& text);
    // 2048 less the bytes still queued; 0 while closed.
    int WriteBufFree() const;
    // Reads up to maxBytes waiting bytes; 0 on a closed port, -1 on a read error.
    qint64 ReadBuf(char* buffer, qint64 maxBytes);
    qint64 InQueCount() const;

    SerialDevice& device();

signals:
    // Bytes are waiting (count >= 1). Never emitted while a handler of it is still running.
    void RxChar(int count);
    // The device vanished; the port is closed already. message is the system's text.
    void DeviceLost(const QString& message);

private:
    void applyLineParameters();
    void onReadyRead();
    void scheduleRxChar();
    void deliverRxChar();
    void onLost(const QString& message);

    struct Private;
    std::unique_ptr<Private> d;
};
