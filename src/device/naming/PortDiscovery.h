#pragma once

#include "device/naming/PortListProvider.h"

#include <QStringList>

// The port list's entry of a port: its number, "=", then " (", the friendly part, ")"; the
// friendly part is a blank, the device path, the description when there is one, and a blank,
// cut before its first "(": "33= ( /dev/ttyUSB0 FT232R USB UART )". The number before "=" is
// what identifies the entry. A port known by neither path nor description is "33=".
QString PortListEntry(const PortRecord& port);

// The entries of the ports in the order given.
QStringList PortListEntries(const QList<PortRecord>& ports);
