// A second process for the device tests: opens the device named by its argument, prints "open",
// or "failed <holder's process id> <message>", and holds the device until its standard input
// closes or it is killed.

#include "device/serial/PosixSerialDevice.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    PosixSerialDevice device;
    if (!device.open(QString::fromLocal8Bit(argv[1]))) {
        std::printf("failed %lld %s\n", static_cast<long long>(device.busyProcessId()),
                    qPrintable(device.errorString()));
        std::fflush(stdout);
        return 1;
    }
    std::printf("open\n");
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
