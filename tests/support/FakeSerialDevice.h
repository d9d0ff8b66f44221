#pragma once

#include "device/serial/SerialDevice.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// A serial device of plain values for tests. Everything the port object asks of it is logged in
// order, for example "OPEN:/dev/ttyS0", "BAUD:9600", "BITS:7", "STOP:2", "PARITY:Even",
// "RTS:1", "DTR:0", "W:13" (written bytes in upper-case hex), "PURGE", "CLOSE", "LOST".
// A refused request is logged with a "!" in front ("!RTS:1") and changes nothing.
//
// The output queue: with drainPerQuery 0 (the default) the device sends at once and nothing is
// ever queued. Otherwise every write adds its bytes to the queue, and each bytesQueued() query
// (and each drain()) sends drainPerQuery bytes of it, so a writer that waits for room makes
// progress without real time passing. With holdOutput every write waits in the queue until
// drain() lets it go (bytesWritten() tells).
class FakeSerialDevice : public SerialDevice {
    Q_OBJECT
public:
    explicit FakeSerialDevice(QObject* parent = nullptr);

    bool open(const QString& path) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    QString errorString() const override { return m_error; }
    qint64 busyProcessId() const override { return m_busyProcessId; }

    bool setBaudRate(qint32 baud) override;
    bool setDataBits(int bits) override;
    bool setStopBits(int bits) override;
    bool setParity(SerialParity parity) override;
    bool setRts(bool on) override;
    bool setDtr(bool on) override;

    qint64 write(const QByteArray& bytes) override;
    qint64 bytesAvailable() const override { return m_open ? m_input.size() : 0; }
    qint64 read(char* buffer, qint64 maxBytes) override;
    qint64 bytesQueued() const override;
    void purge() override;
    qint64 bytesPending() const override { return m_open ? m_pending : 0; }
    bool queuesOutput() const override { return m_queuesOutput; }
    bool pacesItself() const override { return m_open && m_pacesItself; }
    // Kept and reported; the fake's input is not bounded by it.
    void setReadBufferLimit(qint64 bytes) override { m_readBufferLimit = bytes; }
    qint64 readBufferLimit() const override { return m_readBufferLimit; }
    std::optional<ModemInputs> modemInputs() const override {
        return m_open ? m_modemInputs : std::nullopt;
    }

    // --- test controls ---
    // The next opens fail with this message (empty: opens succeed); a holder's process id other
    // than 0 makes them fail as if that process held the device.
    void failOpen(const QString& message, qint64 holderProcessId = 0) {
        m_failOpenMessage = message;
        m_failOpenHolder = holderProcessId;
    }
    // Refuses RTS, DTR, 7 data bits and parity other than none, like a pty.
    void behaveLikePty(bool on = true) { m_likePty = on; }
    // Bytes sent per bytesQueued() query / per drain() call; 0 sends everything at once.
    void setDrainPerQuery(qint64 bytes) { m_drainPerQuery = bytes; }
    void drain(qint64 bytes = -1); // -1: by drainPerQuery
    // Every write waits in the queue until drain() (a line nobody reads).
    void holdOutput(bool on = true) { m_holdOutput = on; }
    // Reads fail (return -1) while set.
    void failReads(bool on = true) { m_failReads = on; }
    // The next read runs out of memory (throws std::bad_alloc), as an allocation in a receive
    // handler may.
    void runOutOfMemoryAtNextRead() { m_badAllocAtRead = true; }
    // Bytes arrive from the line: they wait for reading and readyRead is emitted.
    void feed(const QByteArray& bytes);
    // The device disappears: it closes and emits lost(message).
    void vanish(const QString& message);
    // The modem inputs it reports (none: no modem lines, like a pty); a change while open is
    // reported by modemInputsChanged().
    void setModemInputs(const std::optional<ModemInputs>& inputs);
    // Bytes it claims the system holds for it beyond its own buffer (bytesPending()).
    void setPending(qint64 bytes) { m_pending = bytes; }
    // Whether it says written bytes can wait in a queue (false by default, like a pty; a UART's
    // queue is played by setDrainPerQuery).
    void setQueuesOutput(bool on) { m_queuesOutput = on; }
    // Whether it says its line paces itself, as a real UART's (false by default, like a pty).
    void setPacesItself(bool on) { m_pacesItself = on; }

    // --- what happened ---
    QByteArray written() const { return m_written; }      // every byte written, in order
    QList<QByteArray> writes() const { return m_writes; } // one entry per write call
    QStringList log() const { return m_log; }
    void clearRecord();
    QString openedPath() const { return m_path; }
    qint64 queued() const { return m_queued; } // without draining
    int purges() const { return m_purges; }
    int opens() const { return m_opens; }

    // The lines and the frame as the device has them now.
    bool rts = false;
    bool dtr = false;
    qint32 baud = 9600;
    int dataBits = 8;
    int stopBits = 1;
    SerialParity parity = SerialParity::None;

private:
    bool record(bool accepted, const QString& entry);

    bool m_open = false;
    QString m_path;
    QString m_error;
    QString m_failOpenMessage;
    qint64 m_failOpenHolder = 0;
    qint64 m_busyProcessId = 0;
    bool m_likePty = false;
    bool m_failReads = false;
    bool m_badAllocAtRead = false;
    bool m_queuesOutput = false;
    bool m_pacesItself = false;
    qint64 m_readBufferLimit = 64 * 1024;
    qint64 m_pending = 0;
    std::optional<ModemInputs> m_modemInputs;
    mutable qint64 m_queued = 0;
    qint64 m_drainPerQuery = 0;
    bool m_holdOutput = false;
    QByteArray m_input;
    QByteArray m_written;
    QList<QByteArray> m_writes;
    QStringList m_log;
    int m_purges = 0;
    int m_opens = 0;
};
