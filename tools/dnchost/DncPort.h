#pragma once

#include "DncLineModel.h"
#include "device/network/TelnetParser.h"

#include <QByteArray>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

// The host's end of the line: a serial device opened raw (8N1, no flow control in the driver),
// the master side of a pty pair created here, whose slave path is given to Kavro, or a TCP
// connection to a machine behind a device server (Kavro's network ports): made by this side
// (openTcp) or taken from Kavro (listenTcp, acceptTcp). Over TCP the bytes are raw, or with
// useRfc2217() Telnet with the COM port option as its client: the line's settings go to the
// access server, RTS and DTR are raised there, the 0xFF data byte travels doubled, and CTS is
// what the server's NOTIFY-MODEMSTATE last said.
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
    // Connects to host:port (a name or address) within timeoutMs.
    bool openTcp(const std::string& host, int port, std::string& error, int timeoutMs = 10000);
    // Listens on address:port (port 0: the system picks one, listeningPort() says which) ...
    bool listenTcp(const std::string& address, int port, std::string& error);
    int listeningPort() const { return m_listenPort; }
    // ... and takes the first connection that comes within timeoutMs (-1: no limit); the
    // listening socket is closed then.
    bool acceptTcp(int timeoutMs, std::string& error);
    // With a TCP connection: from now on speak RFC 2217 as the client, asking the access server
    // for baud (0: 9600) and 8N1, and raising RTS and DTR. False when the greeting could not go.
    bool useRfc2217(int baud, std::string& error);
    bool usesRfc2217() const { return m_telnet != nullptr; }
    // RFC 2217: the rate the access server last confirmed (0: none yet).
    int confirmedBaud() const { return m_confirmedBaud; }
    // RFC 2217: sets the line RTS or DTR at the access server.
    bool setRts(bool on);
    bool setDtr(bool on);
    void close();

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    const std::string& slavePath() const { return m_slavePath; }

    // Whether the device has modem lines (a pty has none), and the state of CTS.
    bool hasModemLines() const;
    bool cts() const;
    // Bytes written but still in the driver's output queue, or on a socket not yet sent (0 on a
    // pty).
    int outputQueued() const;

    // Waits up to timeoutMs for input and reads what is there: the count, 0 when nothing came,
    // -1 on an error or a hang-up.
    ssize_t readSome(unsigned char* buffer, size_t size, int timeoutMs);
    // Waits up to timeoutMs for room and writes what fits: the count, 0 when there was no room,
    // -1 on an error.
    ssize_t writeSome(const unsigned char* data, size_t size, int timeoutMs);
    // Waits until the driver has sent everything (a no-op on a pty).
    void drain();
    // A serial device: throws away what the driver has not sent yet and returns how many bytes
    // that was. A pty passes every byte on at once (nothing waits), and a connection's bytes go
    // as they are: 0.
    qint64 discardOutput();
    // Waits up to timeoutMs until there is room to write or input to read.
    void waitForRoomOrInput(int timeoutMs);

    static bool baudSupported(int baud);

    // A pty or a serial device: from now on what the host writes goes through the model of a
    // line whose ends are set differently (see DncLineModel).
    void setLineModel(const DncLineModel& model) { m_lineModel = model; }
    // A pty or a serial device: from now on the host writes no faster than a UART at the frame's
    // rate would send, at most kPacedAhead characters ahead of the line (its holding and shift
    // registers), as a host on a cable does; writeSome() takes less or nothing until the line has
    // room. (A pty passes bytes on at once: unpaced, a host writes thousands ahead of the line.)
    void setPace(const DncFrame& frame);
    static constexpr int kPacedAhead = 2;

private:
    bool sendControl(const QByteArray& bytes);
    // Writes what waits of encoded output without waiting; false on an error.
    bool flushPending();
    void takeTelnet(const unsigned char* raw, size_t size, QByteArray& data);

    int m_fd = -1;
    int m_slaveFd = -1;
    int m_listenFd = -1;
    int m_listenPort = 0;
    bool m_isPty = false;
    bool m_isSocket = false;
    std::string m_slavePath;
    std::unique_ptr<TelnetParser> m_telnet;
    QByteArray m_pendingOut; // encoded bytes the socket has not taken yet (bounded by a write)
    bool m_cts = false;
    int m_confirmedBaud = 0;
    std::optional<DncLineModel> m_lineModel;
    // The pace: one character's time on the line (0: unpaced), and when the line is free.
    std::chrono::nanoseconds m_characterNs{0};
    std::chrono::steady_clock::time_point m_lineFreeAt;
    int pacedAhead() const;
    int msUntilRoom() const;
};
