// A second process for the device tests: opens the device named by its last argument, prints
// "open", or "failed <holder's process id> <message>", and holds the device until its standard
// input closes or it is killed. With --legacy first it holds the device as a program that knows
// only the name it was given: open with TIOCEXCL and the one lock file QSerialPort takes for that
// name.

#include "device/serial/PosixSerialDevice.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

void WaitForStandardInput() {
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
}

int HoldAsLegacy(const QString& path) {
    QLockFile lock(PosixSerialDevice::lockFilePath(path));
    if (!lock.tryLock(0)) {
        std::printf("failed 0 lock file\n");
        std::fflush(stdout);
        return 1;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::printf("failed 0 %s\n", std::strerror(errno));
        std::fflush(stdout);
        return 1;
    }
    ::ioctl(fd, TIOCEXCL);
    std::printf("open\n");
    std::fflush(stdout);
    WaitForStandardInput();
    ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[argc - 1]);
    if (argc > 2 && std::strcmp(argv[1], "--legacy") == 0)
        return HoldAsLegacy(path);
    PosixSerialDevice device;
    if (!device.open(path)) {
        std::printf("failed %lld %s\n", static_cast<long long>(device.busyProcessId()),
                    qPrintable(device.errorString()));
        std::fflush(stdout);
        return 1;
    }
    std::printf("open\n");
    std::fflush(stdout);
    WaitForStandardInput();
    return 0;
}
