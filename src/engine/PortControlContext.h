#pragma once

#include "engine/ControlSettings.h"
#include "engine/Lamp.h"

#include <QMap>
#include <QString>

// What the port operations need of their control: its settings, where to show the port label,
// the status line and the lamps, and whom to tell of an opened port or a switch.
class PortControlContext {
public:
    virtual ~PortControlContext() = default;

    virtual const ControlSettings& settings() const = 0;
    // The tape code in force, for the status line's format name (-1 or beyond: none shown).
    virtual int formatType() const = 0;
    virtual void showPortLabel(const QString& text) = 0;
    virtual void showStatus(const QString& text) = 0;
    virtual void showLamp(Lamp lamp, bool on) = 0;
    // A signal byte written by CommWriteChar.
    virtual void countSignalSent(unsigned char byte) = 0;
    // The port has just opened.
    virtual void portOpened() = 0;
    // The operator moves to another port.
    virtual void portSwitching() = 0;
    // The [Ports] section as it is now (number -> device path).
    virtual QMap<int, QString> configuredPorts() const = 0;

protected:
    PortControlContext() = default;
    PortControlContext(const PortControlContext&) = default;
    PortControlContext& operator=(const PortControlContext&) = default;
};
