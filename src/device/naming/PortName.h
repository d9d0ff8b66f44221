#pragma once

#include <QMap>
#include <QString>
#include <optional>

// A port as the operator names it: "7", "COM7" (any letter case), a device path ("/dev/ttyUSB0")
// or a network address ("tcp-listen:4001", see NetworkAddress). A path keeps the COM number the
// device has by [Ports] or the fixed rule, an address the number of the [Ports] entry naming the
// same endpoint (0 when it has none).
struct PortChoice {
    int number = 0; // 1 to 255; 0 for a path without a number
    QString path;   // a device path or network address; empty: the device of COM<number>

    bool operator==(const PortChoice&) const = default;
};

// configured: the [Ports] section (number -> device path or address). Nothing when the text names
// no port (a number outside 1 to 255, a word, a malformed address, an empty text).
std::optional<PortChoice> ParsePortName(const QString& text, const QMap<int, QString>& configured);

// "COM7", or the path when the port has no number.
QString PortChoiceName(const PortChoice& port);
