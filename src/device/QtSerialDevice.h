#pragma once

#include "device/SerialDevice.h"

#include <QDeadlineTimer>
#include <QSerialPort>

// A real tty or pty through QSerialPort. The port is opened exclusively (QSerialPort takes the
// device lock), with no automatic flow control and RTS and DTR dropped. Requests the device cannot
// honour (a pty has no modem lines, no 7 data bits and no parity) fail without closing anything.
// A device that vanishes while open is closed at once and reported by lost(), once.
class QtSerialDevice : public SerialDevice {
    Q_OBJECT
public:
    explicit QtSerialDevice(QObject* parent = nullptr);
    ~QtSerialDevice() override;

    bool open(const QString& path) override;
    void close() override;
    bool isOpen() const override;
    QString errorString() const override;

    bool setBaudRate(qint32 baud) override;
    bool setDataBits(int bits) override;
    bool setStopBits(int bits) override;
    bool setParity(SerialParity parity) override;
    bool setRts(bool on) override;
    bool setDtr(bool on) override;

    qint64 write(const QByteArray& bytes, int timeoutMs) override;
    qint64 bytesAvailable() const override;
    qint64 read(char* buffer, qint64 maxBytes) override;
    qint64 bytesQueued() const override;
    void purge() override;

    // How many device errors reached the error handler since the last open (for tests that check
    // that a vanished device does not keep raising errors).
    int errorsHandled() const { return m_errorsHandled; }

private:
    void onErrorOccurred(QSerialPort::SerialPortError error);
    qint64 writeDirect(const QByteArray& bytes, const QDeadlineTimer& deadline);
    qint64 writeBuffered(const QByteArray& bytes, const QDeadlineTimer& deadline);
    bool deviceIsGone() const;
    void handleLoss(const QString& message);
    QString lossMessage() const;
    // Finishes a request: true when the port honoured it; any error it raised is cleared.
    bool settle(bool ok);
    qint64 kernelOutputQueue() const;

    QSerialPort m_port;
    QString m_lastError;
    QString m_pendingLoss; // a loss seen inside a write wait, handled after the wait
    bool m_opening = false;
    bool m_writing = false;
    bool m_closing = false;
    int m_errorsHandled = 0;
};
