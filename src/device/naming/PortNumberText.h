#pragma once

#include <QString>
#include <optional>

// The port number a port list text names ("3= ( USB Serial Port )", "12=", "7"): the part before
// the first "=", with blanks and control characters trimmed at both ends, as a whole decimal
// number (a leading sign is allowed). Nothing when it is not a whole number ("COM3", "=").
std::optional<int> PortNumberFromText(const QString& text);
