#pragma once

#include "device/serial/ModemInputs.h"

#include <QString>
#include <QtGlobal>
#include <optional>

// What a port object reports of everything that passes it, for a listener above the devices (the
// wire recorder). Calls come on the port's thread, in the order things happened, from inside the
// port's own operations: a tap records and returns, and never calls the port back.
class PortTap {
public:
    virtual ~PortTap() = default;

    // Off, the port reports nothing and hands received bytes on from the device straight.
    virtual bool isEnabled() const = 0;

    virtual void recordReceived(const char* data, qint64 size) = 0;
    // pendingInput: with a signal, the input bytes that had reached the machine but not the tap.
    virtual void recordSent(const char* data, qint64 size, bool signal,
                            qint64 pendingInput = 0) = 0;
    virtual void recordRts(bool on, bool honoured, qint64 pendingInput) = 0;
    virtual void recordDtr(bool on, bool honoured) = 0;
    // The modem inputs; nothing: the device has none.
    virtual void recordModemInputs(const std::optional<ModemInputs>& inputs) = 0;
    virtual void recordOpened(const QString& path) = 0;
    virtual void recordClosed() = 0;
    virtual void recordLost(const QString& message) = 0;
    virtual void recordPurged(qint64 discardedInput) = 0;

protected:
    PortTap() = default;
    PortTap(const PortTap&) = default;
    PortTap& operator=(const PortTap&) = default;
};
