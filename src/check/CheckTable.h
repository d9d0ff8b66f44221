#pragma once

#include "check/CheckRun.h"

#include <QString>

// The host check's verdicts as a table for a terminal: test | verdict | figure | why, the why
// wrapped under its column, and a last line that counts them.
namespace CheckTable {

QString text(const CheckRun& run, int width = 100);

} // namespace CheckTable
