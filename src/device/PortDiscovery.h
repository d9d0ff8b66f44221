#pragma once

#include "device/LinuxPortListProvider.h"
#include "device/PortListProvider.h"

class Panel;

// Appends one entry per port of the provider's port map to the (empty) port list: the system
// name without its first "COM", then "=" ("33="). Then decorates each entry whose number is 1 to
// 255 with the friendly name of the first device that has that number: "33= ( /dev/ttyUSB0 FT232R
// USB UART )". Entries keep the port map's order.
void FillPortCombo(Panel& panel, const PortListProvider& provider);
