#pragma once

#include <QByteArray>

// Reserves room for size bytes. A buffer of many megabytes (a large settings file read or
// written whole) is offered to the kernel for huge pages where it takes them on request
// (transparent huge pages in "madvise" mode): filling 50 MB then costs a few dozen page faults
// instead of some 12,800, several times faster. Elsewhere it is an ordinary reserve().
void ReserveLargeBuffer(QByteArray& bytes, qsizetype size);
