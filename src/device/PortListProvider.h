#pragma once

#include <QStringList>

// The two things the port list is built from: the machine's port map and its serial devices.
class PortListProvider {
public:
    virtual ~PortListProvider() = default;

    // System names of the machine's serial ports ("COM1", "COM33"), in the map's order.
    virtual QStringList PortMap() const = 0;
    // One entry per present serial device: port name, ": = ", friendly name
    // ("COM33: = /dev/ttyUSB0 FT232R USB UART (COM33)").
    virtual QStringList GetFriendlyPortNames() const = 0;
};
