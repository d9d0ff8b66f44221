#pragma once

#include "engine/ControlMode.h"
#include "engine/ControlSettings.h"
#include "engine/TransferEnd.h"

#include <QString>
#include <QtGlobal>

// What the program receiver needs of its control. Every call returns before anything else runs:
// nothing in a call lets pending events run.
class ReceiverContext {
public:
    virtual ~ReceiverContext() = default;

    virtual ControlMode mode() const = 0;
    // The tape code input is decoded in (0 ASCII, 1 ISO, 2 EIA; anything else as ASCII).
    virtual int tapeCode() const = 0;
    virtual const ControlSettings& settings() const = 0;
    // Adds a finished line to the program memory, moves the active line to it and checks it
    // against the reference text; false when the memory reached its limit with it and the
    // transfer was stopped.
    virtual bool addReceivedLine(const QString& line) = 0;
    // A received program ended (its end character or its second "%"): RESET, and the repeat
    // cycle when the line check is on.
    virtual void endProgram(EndReason reason) = 0;
    virtual void showStatus(const QString& text) = 0;
    // A status text the operator must not miss (shown red, and marked in the recording).
    virtual void showAlarm(const QString& text) = 0;
    // The host's DC3 (hold) or DC1 (release) arrived while a punch runs.
    virtual void hostFlowControl(bool hold) = 0;
    // Bytes the receiver read from the port.
    virtual void countReceived(qint64 bytes) = 0;
    // A signal byte the receiver wrote (DC1 or DC3).
    virtual void countSignalSent(unsigned char byte) = 0;

protected:
    ReceiverContext() = default;
    ReceiverContext(const ReceiverContext&) = default;
    ReceiverContext& operator=(const ReceiverContext&) = default;
};
