#pragma once

#include "DncPort.h"

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <vector>

// How a blockwise exchange ended.
enum class DncBlockOutcome {
    Done,          // every block answered, ETX and the control's EOT exchanged
    AbortedByPeer, // the control sent EOT in the middle (its abort)
    TimedOut,      // the overall time limit passed
    LineLost,      // the device vanished or failed
    Stopped,       // requestStop()
};

struct DncBlockOptions {
    int timeoutMs = 20000;      // give up after this long
    bool bccNotControl = false; // a blank before ETB where the BCC would be below 20h
    bool dc1AfterBlock = true;  // a DC1 after each block the host sends
    // A host that misbehaves, to provoke the control's messages:
    int wrongBccBlock = -1; // send: this data block (0-based) goes with a wrong BCC ...
    int wrongBccTimes = 1;  // ... this many times in a row
    int nakBlock = -1;      // receive: answer this data block (0-based) NAK ...
    int nakTimes = 1;       // ... this many times in a row
    int lateAckMs = 0;      // answer ACK this late ...
    int lateAckFrom = -1;   // ... from this answer on: 0 the header, n data block n-1 (-1: never)
    QByteArray errorText;   // send: SOH text ETB BCC instead of data block errorAtBlock
    int errorAtBlock = -1;
};

// The host's side of the HEIDENHAIN blockwise transfer with block check characters, in ASCII:
// send() answers a control's READ (it waits for the header SOH H <name> E ETB BCC, acknowledges
// it, sends each line as STX line ETB BCC, sends a block again on NAK, then ETX and waits for
// EOT); receive() answers its PUNCH (acknowledges the header, checks each block's BCC and
// answers ACK or NAK, ends at ETX EOT). Blocking calls; requestStop() may come from another
// thread.
class DncBlockHost {
public:
    explicit DncBlockHost(DncPort& port);

    void requestStop() { m_stop.store(true); }

    DncBlockOutcome send(const std::vector<QByteArray>& lines, const DncBlockOptions& options);
    DncBlockOutcome receive(std::vector<QByteArray>& lines, const DncBlockOptions& options);

    // The control's header block as it came (SOH ... BCC), and whether its BCC was right.
    const QByteArray& header() const { return m_header; }
    bool headerBccRight() const { return m_headerBccRight; }
    // Every byte the control sent.
    const QByteArray& fromPeer() const { return m_fromPeer; }
    // Data blocks whose BCC was wrong (receive) and blocks sent again (send).
    int badBlocks() const { return m_badBlocks; }
    int blocksRepeated() const { return m_repeated; }

private:
    using Clock = std::chrono::steady_clock;

    // The next byte from the control; -1 when none came in time (or the line failed).
    int nextByte();
    // Reads the rest of a block after its start byte: through ETB and the BCC; false when the
    // time ran out.
    bool readBlock(unsigned char start, QByteArray& block);
    bool waitForHeader();
    void write(const QByteArray& bytes);
    void answer(unsigned char byte, int block, const DncBlockOptions& options);
    DncBlockOutcome failure() const;

    DncPort& m_port;
    std::atomic<bool> m_stop{false};
    Clock::time_point m_deadline;
    bool m_lost = false;
    QByteArray m_buffer;
    qsizetype m_read = 0;
    QByteArray m_header;
    bool m_headerBccRight = false;
    QByteArray m_fromPeer;
    int m_badBlocks = 0;
    int m_repeated = 0;
};
