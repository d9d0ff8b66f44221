#pragma once

#include <QtGlobal>

// The line speed of a tty, through the kernel's second termios interface, which carries the rate
// as a number: a rate without a B constant of its own (14400) is set as "other" (BOTHER) and
// reaches the driver as it is. Both directions get the same rate. Kept apart from the rest of the
// device because the kernel's termios header cannot be included together with the C library's.

// Sets the rate; false (errno set) when the device refused it or the rate is not positive.
bool SetLineSpeed(int fd, qint32 baud);

// The output rate the device reports now; -1 (errno set) when it cannot be read.
qint32 LineSpeed(int fd);
