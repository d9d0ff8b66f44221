#pragma once

#include <QList>
#include <QString>

// A port of the machine: its COM number (1 to 255), its device path and the description the
// system gives the device (may be empty).
struct PortRecord {
    int number = 0;
    QString path;
    QString description;

    bool operator==(const PortRecord&) const = default;
};

// Where the port list comes from: the machine's ports, by number.
class PortListProvider {
public:
    virtual ~PortListProvider() = default;

    // The ports as they are now, ordered by number, each number once.
    virtual QList<PortRecord> ports() const = 0;
};
