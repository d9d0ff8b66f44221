#pragma once

#include "device/serial/SerialDevice.h"
#include "device/serial/SerialDeviceLock.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

// A real tty or pty through its file descriptor, which this object alone reads and writes.
//
// Open: exclusive, by the lock files of SerialDeviceLock (the device's own, whatever name it was
// opened by, and those programs built on QSerialPort take, so each refuses a device the other
// holds; a lock left by a dead process is taken over) and by TIOCEXCL. A device that is in use
// names its holder (busyProcessId()) from the lock files, also when only TIOCEXCL refused it. The
// line is raw, with no automatic flow control, and RTS and DTR are dropped. Settings apply at once
// and are read back: a request the device did not honour (a pty has no modem lines, no 7 data bits
// and no parity) returns false and leaves the line as it was.
//
// Reading: each read notification of the event loop takes one read's worth from the kernel into
// an input buffer of bounded size (readBufferLimit) and emits readyRead() once. While the buffer
// is full nothing more is taken from the kernel, so the kernel holds the sender back instead of
// this program's memory growing.
//
// Writing: a write goes straight to the kernel as far as the kernel takes it, and never waits;
// the rest stays in an output queue that the event loop sends as the kernel makes room (emitting
// bytesWritten()), before the bytes of any later write.
//
// Modem inputs: while open, CTS, DSR, DCD and RI are read (TIOCMGET) every kModemPollMs and a
// change is reported by modemInputsChanged(). A pty has no modem lines (TIOCMGET fails): nothing
// is polled and modemInputs() is empty. A pty has no output queue either: it passes every byte
// written straight to its other end.
//
// A device that vanishes while open (adapter unplugged, pty master closed) is closed at once and
// reported by lost(), once, with the system's message.
class PosixSerialDevice : public SerialDevice {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultReadBufferLimit = 64 * 1024;
    static constexpr int kModemPollMs = 10;

    explicit PosixSerialDevice(QObject* parent = nullptr);
    ~PosixSerialDevice() override;

    bool open(const QString& path) override;
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }
    QString errorString() const override { return m_error; }
    qint64 busyProcessId() const override { return m_busyProcessId; }

    bool setBaudRate(qint32 baud) override;
    bool setDataBits(int bits) override;
    bool setStopBits(int bits) override;
    bool setParity(SerialParity parity) override;
    bool setRts(bool on) override;
    bool setDtr(bool on) override;

    qint64 write(const QByteArray& bytes) override;
    void pollInput() override;
    qint64 bytesAvailable() const override { return m_input.size() - m_inputStart; }
    qint64 read(char* buffer, qint64 maxBytes) override;
    qint64 bytesQueued() const override;
    void purge() override;
    qint64 bytesPending() const override;
    bool queuesOutput() const override { return isOpen() && !m_isPty; }
    bool pacesItself() const override { return isOpen() && !m_isPty; }
    std::optional<ModemInputs> modemInputs() const override;

    // Most bytes the input buffer holds (at least 1); a change applies at once.
    void setReadBufferLimit(qint64 bytes) override;
    qint64 readBufferLimit() const override { return m_readBufferLimit; }

    // The lock file of a device name, where and as programs built on QSerialPort make it
    // (SerialDeviceLock::nameLockFilePath), and every lock file an open takes.
    static QString lockFilePath(const QString& devicePath);
    static QStringList lockFilePaths(const QString& devicePath);

    // How often the event loop woke the device (read or write readiness) since the last open:
    // lets a test see that nothing keeps firing once the device is gone.
    int wakeUps() const { return m_wakeUps; }

private:
    bool openDescriptor(const QString& path);
    bool lockDevice(const QString& path);
    void releaseDevice();
    bool setModemLine(int line, bool on);
    int modemLines() const;
    void pollModemInputs();

    void onReadable();
    void onWritable();
    qint64 writeBytes(const QByteArray& bytes);
    qint64 sendToKernel(const char* data, qint64 size);
    qint64 queuedOutput() const { return m_output.size() - m_outputStart; }
    void dropSentOutput(qint64 sent);
    void updateReadNotifier();

    // A failed read or write (errorNumber 0: end of file): when the device is gone it is closed
    // at once, its loss kept for reportLoss(), and true returned.
    bool checkLoss(int errorNumber);
    // Emits lost() for a loss found meanwhile; true when it did.
    bool reportLoss();

    int m_fd = -1;
    SerialDeviceLock m_lock;
    QSocketNotifier m_readNotifier{QSocketNotifier::Read};
    QSocketNotifier m_writeNotifier{QSocketNotifier::Write};
    QTimer m_modemPoll;
    std::optional<ModemInputs> m_lastModemInputs; // as last reported
    bool m_isPty = false;
    QString m_error;
    QString m_pendingLoss; // a loss found and not yet reported by lost()
    qint64 m_busyProcessId = 0;

    // The line as requested: set while closed, or honoured by the device while open.
    qint32 m_baud = 9600;
    int m_dataBits = 8;
    int m_stopBits = 1;
    SerialParity m_parity = SerialParity::None;

    QByteArray m_input; // bytes from m_inputStart on are unread
    qint64 m_inputStart = 0;
    qint64 m_readBufferLimit = kDefaultReadBufferLimit;
    QByteArray m_output; // bytes from m_outputStart on wait for the kernel
    qint64 m_outputStart = 0;
    int m_wakeUps = 0;
};
