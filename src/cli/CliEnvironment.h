#pragma once

#include "device/serial/SerialDevice.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

// What kavro-cli takes from the system, so tests can run it in-process: the serial device, the
// user files folder, the two output streams and whether standard error is a terminal. main()
// fills in the real ones.
struct CliEnvironment {
    std::function<std::unique_ptr<SerialDevice>()> makeDevice;
    std::function<QString()> userFilesPath;
    std::function<void(const QByteArray&)> writeOut;
    std::function<void(const QByteArray&)> writeErr;
    bool errIsTerminal = false;
    bool outIsTerminal = false; // the shop's table needs a terminal on standard output
    // Whether SIGINT and SIGTERM act as RESET (main: yes; tests call interrupt() instead).
    bool watchSignals = false;
};
