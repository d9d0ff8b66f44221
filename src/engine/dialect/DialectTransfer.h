#pragma once

#include "engine/ControlFamily.h"

#include <QByteArray>
#include <memory>

class DialectContext;
struct ModemInputs;

// The tape interface of one control family, as a strategy of the control: what READ and PUNCH
// send and expect, what RESET sends, which received bytes end a program or raise an alarm. The
// control opens and sets the port and keeps its transfer state; the family only talks on the
// line through its context. Everything is driven by received bytes, the port's signals and the
// family's own timers; no call waits.
class DialectTransfer {
public:
    virtual ~DialectTransfer() = default;

    // READ: the port is open and set, the memory empty.
    virtual void startRead() = 0;
    // PUNCH: the port is open and set.
    virtual void startPunch() = 0;
    // Bytes the host sent during READ or PUNCH, as they came off the line.
    virtual void received(const char* bytes, int count) = 0;
    // RESET during READ (punching false) or PUNCH: sends what the family sends then.
    virtual void reset(bool punching) = 0;
    // The transfer is over, by whatever cause: timers stop.
    virtual void stop() {}
    // The control holds the host back (true) or lets it go on, during READ: a large block, the
    // drip feed. Sends the family's DC3 / DC1 (blockwise protocols hold by their answers).
    virtual void holdHost(bool hold) = 0;
    // The wire measurements saw the host overrun a hold beyond the limit during READ.
    virtual void overrunExceeded(int characters) { (void)characters; }
    // The port's modem inputs changed during a transfer (ports that report them).
    virtual void modemInputsChanged(const ModemInputs& inputs) { (void)inputs; }
    // The tape code the family's bytes are in (0 ASCII, 1 ISO, 2 EIA), for the measurements.
    virtual int tapeCode() const = 0;

protected:
    DialectTransfer() = default;
};

// The strategy for a family; nothing for the panel (the control's own receiver and punch).
std::unique_ptr<DialectTransfer> MakeDialectTransfer(ControlFamily family, DialectContext& context);
