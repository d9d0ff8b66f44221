#pragma once

#include <QString>

// What to tell a user who may not open a device: whose it is, its group and mode, and the fix
// that applies. The dialout group only where the device's group is dialout and that group may
// read and write it; a group of another name likewise (root's aside: nobody should join it); a
// device only its owner may use needs a udev rule (or, until the next boot, chgrp and chmod); a
// pty belongs to the program that made it; the owner who shut themselves out needs chmod.
class DeviceAccessHint {
public:
    // The device as this user finds it.
    struct Facts {
        QString path;              // the device, links resolved
        QString owner;             // its owner's name (or number)
        QString group;             // its group's name (or number)
        unsigned int mode = 0;     // st_mode: the kind and the permission bits
        bool groupIsRoots = false; // the group is root's (gid 0)
        QString user;              // this user's name
        bool userIsOwner = false;
        bool groupInSession = false; // this process has the group
        bool groupMember = false;    // the group database lists the user in it (or as its own)
        bool dialoutMember = false;  // ... and in the dialout group
    };

    // The hint, without brackets: "/dev/ttyUSB0 is crw-rw---- root dialout: the user needs the
    // dialout group: sudo usermod -aG dialout ann, then log in again".
    static QString text(const Facts& facts);
    // The hint for a device this user may not read and write; empty for root, for a device this
    // user may use (the open failed for another reason), and for one that is not there.
    static QString forDevice(const QString& path);
    // "crw-rw----", as ls shows the mode.
    static QString modeText(unsigned int mode);
};
