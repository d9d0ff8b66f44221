#pragma once

// How a run ends, as kavro-cli's exit codes (and a shop machine's) say it; --help and the README
// list them.
namespace ExitCode {
inline constexpr int Done = 0;
// check mismatches, a program that did not end as asked, or the alarm of a control family
inline constexpr int NotAsAsked = 1;
inline constexpr int Usage = 2; // bad usage
inline constexpr int Port = 3;  // the port could not be opened, or was lost
inline constexpr int TimedOut = 4;
} // namespace ExitCode
