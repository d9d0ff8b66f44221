#pragma once

#include "check/CheckRun.h"

#include <QByteArray>

// The host check as a JUnit XML report: one test suite "kavro host check", one test case per
// test (class name "kavro.check"), a failure with the reason for a failed one, skipped for a
// skipped one, and the figure and reason in system-out.
namespace CheckJUnit {

QByteArray xml(const CheckRun& run);

} // namespace CheckJUnit
