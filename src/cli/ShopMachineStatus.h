#pragma once

#include "engine/ControlMode.h"

#include <QJsonObject>
#include <QString>

class ShopMachine;

// What the HTTP API and the dashboard show of one machine at one moment: its state and mode, the
// step running, the port (the address a network endpoint really uses), whether a host is there,
// lines and bytes each way over every transfer so far, the rate of the transfer running (or the
// last one), overruns, the dnc steps' starvation, the hold lamps and the
// control's last message. Two snapshots compare equal when nothing shown has changed.
struct ShopMachineStatus {
    QString name;
    QString action;
    QString state;
    QString mode; // listening, reading, punching, stopped
    QString step;
    QString port;
    bool portOpen = false;
    bool hostConnected = false;
    qint64 linesReceived = 0;
    qint64 linesSent = 0;
    qint64 bytesReceived = 0;
    qint64 bytesSent = 0;
    qint64 programLines = 0; // lines in the program memory
    double bytesPerSecond = 0;
    qint64 overruns = 0;
    qint64 starvedMs = 0;   // dnc steps: the time the buffer ran dry before the program's end
    qint64 starvations = 0; // how often it did
    bool lampCts = false; // RTS as the control drives it
    bool lampDtr = false;
    bool lampXon = false;
    bool feedHold = false;  // the control holds the host
    bool hostHolds = false; // the host holds the punch
    bool operated = false;  // the keys are the operator's (the machine's action stopped)
    QString message;

    static ShopMachineStatus of(const ShopMachine& machine);
    QJsonObject json() const;
    bool operator==(const ShopMachineStatus&) const = default;
};

// "listening", "reading", "punching", "stopped".
QString ControlModeText(ControlMode mode);
