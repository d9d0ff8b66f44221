#pragma once

#include "cli/ShopStep.h"
#include "device/naming/PortName.h"
#include "engine/ControlSettings.h"
#include "runner/FailOn.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One section of a shop file: a machine, named by its section.
struct ShopMachineConfig {
    QString name;
    QString portText; // Port= as written
    PortChoice port;
    QString devicePath;    // the device the port opens (for telling two machines on one port)
    int idleTimeoutMs = 0; // IdleTimeout=: a listening endpoint's silent host gives way (0: never)
    ControlSettings settings;
    QString action;        // Action= as a name ("read", "punch", "soak"); "script" for Script=
    QString script;        // the steps as written (Action=: the steps it stands for)
    QList<ShopStep> steps; // what the machine does, in order (punch steps with their lines)
    QString folder;        // read steps: where the programs go
    QString programFile;   // soak: Reference=
    QStringList lines;     // soak: the reference's lines, as the window loads them
    FailOn failOn;         // FailOn=overrun,parity: what else makes the machine fail
};

// A shop file: one section per machine,
//   [mill-1]
//   Port=/dev/ttyUSB0          (or 7, COM7, or any port name --port takes)
//   Action=read|punch|soak     (or Script=STEPS: steps separated by ';', see ShopStep)
//   Folder=DIR                 (read)   File=PROGRAM (punch)   Reference=PROGRAM (soak)
//   IdleTimeout=S              (a listening network port: a host silent for S s gives way)
//   FailOn=overrun,parity      (optional: overruns over OverrunLimit, parity errors fail it)
// Action=read stands for "read; repeat", Action=punch for "punch FILE", Action=soak for "soak";
// with Script= the program files are in the punch steps, Folder= goes with read steps and
// Reference= with a soak step.
// and any of the settings keys of kavro.ini's [Kavro] section (BaudRate, Handshake, ...); a
// key left out has the value a new kavro.ini has. COM numbers go through settingsFile's [Ports].
struct ShopConfig {
    // A machine's name makes its file names ("<name>-<n>.nc", at most 255 bytes on Linux).
    static constexpr int kMaxNameBytes = 200;

    QString path;
    QList<ShopMachineConfig> machines;

    // Everything is checked (and the program files read) before any port is opened; on the
    // first problem nothing, and error names the section and key: "shop.ini [mill-1] Action:
    // 'drill' is not allowed; allowed: read, punch, soak". Refused: a missing file, one that
    // cannot be read, keys before the first section, no section, a section twice, a name that
    // is empty, has '/', a leading '.', a control character or more than kMaxNameBytes bytes, an
    // unknown key, a key twice in a section, a FailOn= that names neither overrun nor parity,
    // CommPort= for Port=, a settings value outside what
    // kavro.ini's POWER OFF writes (StrictSettingsProblems), a missing or unknown Port= or
    // Action=, both Action= and Script=, a step that is no step ("shop.ini [mill-1] Script:
    // 'dnc fast': dnc takes RATE ..."), a punch step's file that cannot be read, a repeat with no
    // step before it that takes time, another action's file key, a missing folder or program file, a folder that cannot take the machine's files (read-only, or
    // their names too long),
    // and two machines whose ports clash (PortIdentity: one COM number, one device file, one
    // listening TCP port and address, one host and port connected to); the message names both
    // sections. The check takes linear time: each machine's device file is looked up once.
    static std::optional<ShopConfig> load(const QString& path, const QString& settingsFile,
                                          QString* error);
};
