#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

// The host's end of the line: a serial device opened raw (8N1, no flow control in the driver),
// or the master side of a pty pair created here, whose slave path is given to Kavro.
class DncPort {
public:
    DncPort() = default;
    DncPort(const DncPort&) = delete;
    DncPort& operator=(const DncPort&) = delete;
    ~DncPort();

    // Opens a device path; baud 0 keeps the device's rate. On failure error holds the reason.
    bool openDevice(const std::string& path, int baud, std::string& error);
    // Creates a pty pair. The slave stays open here too (raw, no echo), so the master neither
    // reads EIO nor echoes while Kavro has not opened it yet.
    bool openPty(std::string& error);
    void close();

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    const std::string& slavePath() const { return m_slavePath; }

    // Whether the device has modem lines (a pty has none), and the state of CTS.
    bool hasModemLines() const;
    bool cts() const;
    // Bytes written but still in the driver's output queue (0 on a pty).
    int outputQueued() const;

    // Waits up to timeoutMs for input and reads what is there: the count, 0 when nothing came,
    // -1 on an error or a hang-up.
    ssize_t readSome(unsigned char* buffer, size_t size, int timeoutMs);
    // Waits up to timeoutMs for room and writes what fits: the count, 0 when there was no room,
    // -1 on an error.
    ssize_t writeSome(const unsigned char* data, size_t size, int timeoutMs);
    // Waits until the driver has sent everything (a no-op on a pty).
    void drain();
    // Waits up to timeoutMs until there is room to write or input to read.
    void waitForRoomOrInput(int timeoutMs);

    static bool baudSupported(int baud);

private:
    int m_fd = -1;
    int m_slaveFd = -1;
    bool m_isPty = false;
    std::string m_slavePath;
};
