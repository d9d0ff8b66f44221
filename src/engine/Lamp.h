#pragma once

// The panel's signal lamps: "CTS" shows RTS as the control drives it, "DTR" shows DTR, "Xon" the
// last flow-control byte sent by hand or by the feed-hold emulation.
enum class Lamp { Cts, Dtr, Xon };
