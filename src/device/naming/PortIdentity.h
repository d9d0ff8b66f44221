#pragma once

#include <QString>
#include <QtGlobal>

// What one port takes on this machine, as far as telling whether two ports are one: two ports
// clash (both cannot be open, or both would be one machine's line) when
//  - they have one COM number;
//  - they are one file: the same device number for a character or block device (a link to it,
//    or another node of the same device), the same inode for any other file, the same absolute
//    path for a file that is not there;
//  - both listen (tcp-listen:, rfc2217-listen:, whatever the kind) on one TCP port (not 0, which
//    lets the system pick one) of one address family, on the same address or with either on
//    every address of the family (0.0.0.0; [::], which listens on IPv6 alone);
//  - both connect (tcp:) to one host and port: its host could not tell them apart. Names are
//    compared without regard to letter case and never looked up, so "localhost" and
//    "127.0.0.1" count as two hosts.
// A listening port and a connecting one never clash, nor do a network port and a file.
struct PortIdentity {
    enum class Kind : quint8 { None, File, Listener, Client };

    int number = 0; // the COM number, or 0
    Kind kind = Kind::None;
    QString key;      // File: "device 136:3", "inode 2049:1234", "path /abs" or "name TEXT";
                      // Listener: the address, normalised; Client: "host:port", normalised
    quint16 port = 0; // Listener
    int family = 0;   // Listener: 4 or 6
    bool everyAddress = false; // Listener: 0.0.0.0 or ::

    // devicePath: the device file or network address the port opens (empty: only its number).
    // A file is looked up once (stat); nothing else touches the system.
    static PortIdentity of(const QString& devicePath, int number);

    // Whether the two clash, and then what they share ("COM7", "TCP port 4001", ...).
    bool clashesWith(const PortIdentity& other, QString* shared = nullptr) const;
};
