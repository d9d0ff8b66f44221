#include "device/serial/LineSpeed.h"

// Only the kernel's own termios definitions here: <termios.h> of the C library declares a
// different struct termios under the same name.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace {

// The B constant of a standard rate, or BOTHER for a rate that has none.
tcflag_t SpeedCode(qint32 baud) {
    struct Code {
        qint32 baud;
        tcflag_t code;
    };
    static constexpr Code kCodes[] = {
        {50, B50},       {75, B75},         {110, B110},       {134, B134},      {150, B150},
        {200, B200},     {300, B300},       {600, B600},       {1200, B1200},    {1800, B1800},
        {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},  {38400, B38400},
        {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}};
    for (const Code& c : kCodes) {
        if (c.baud == baud)
            return c.code;
    }
    return BOTHER;
}

} // namespace

bool SetLineSpeed(int fd, qint32 baud) {
    if (baud <= 0) {
        errno = EINVAL;
        return false;
    }
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) == -1)
        return false;
    // The input rate field (CIBAUD) is cleared: the input then follows the output rate.
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= SpeedCode(baud);
    settings.c_ispeed = speed_t(baud);
    settings.c_ospeed = speed_t(baud);
    return ::ioctl(fd, TCSETS2, &settings) != -1;
}

qint32 LineSpeed(int fd) {
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) == -1)
        return -1;
    return qint32(settings.c_ospeed);
}
