#pragma once

#include "engine/ControlSettings.h"
#include "engine/TransferEnd.h"

#include <QtGlobal>

class ProgramMemory;

// What the punch needs of its control. Calls return before anything else runs; a call may emit
// a signal of the control, whose receivers may press keys (PunchJob copes with that).
class PunchContext {
public:
    virtual ~PunchContext() = default;

    virtual const ControlSettings& settings() const = 0;
    // The tape code the punch encodes in (0 ASCII, 1 ISO, 2 EIA).
    virtual int tapeCode() const = 0;
    virtual const ProgramMemory& program() const = 0;
    virtual void showActiveLine(int line) = 0;
    // Whether the feed-hold emulation holds the control now.
    virtual bool feedHold() const = 0;
    // Program bytes and lines written.
    virtual void countSent(qint64 bytes, qint64 lines) = 0;
    // Writes one signal byte unencoded (the end character) and counts it.
    virtual void sendSignal(unsigned char byte) = 0;
    // Drives RTS and its lamp.
    virtual void setRts(bool on) = 0;
    // Hands the receiver what the host has sent so far, so the punch sees its signals (DC3) before
    // it writes on. Nothing when a receive handler is running.
    virtual void takeHostInput() = 0;
    // The punch has ended: its end character is out and RTS is as it should stay.
    virtual void punchFinished(EndReason reason) = 0;

protected:
    PunchContext() = default;
    PunchContext(const PunchContext&) = default;
    PunchContext& operator=(const PunchContext&) = default;
};
