#pragma once

#include <QtGlobal>

// What one transfer moved, counted by the control from READ or PUNCH until the transfer ends.
struct TransferCounters {
    qint64 bytesReceived = 0; // bytes the receiver read from the port
    qint64 bytesSent = 0;     // bytes written to the port: program text and signals
    qint64 linesReceived = 0; // lines added to the program memory by the receiver
    qint64 linesSent = 0;     // program lines the punch wrote
    int dc1Sent = 0;          // single signal bytes written unencoded
    int dc3Sent = 0;
    int dc4Sent = 0;
    // Written bytes that never reached a network endpoint's host (CommPort::BytesLost()), from
    // the start of the transfer until its output left the port.
    qint64 bytesLost = 0;

    // Sums of several transfers (the cycles of a soak, the programs of a shop's machine).
    TransferCounters& operator+=(const TransferCounters& other) {
        bytesReceived += other.bytesReceived;
        bytesSent += other.bytesSent;
        linesReceived += other.linesReceived;
        linesSent += other.linesSent;
        dc1Sent += other.dc1Sent;
        dc3Sent += other.dc3Sent;
        dc4Sent += other.dc4Sent;
        bytesLost += other.bytesLost;
        return *this;
    }
};
