#pragma once

// How a run ends, as kavro-cli's exit codes (and a shop machine's) say it; --help and the README
// list them.
namespace ExitCode {
inline constexpr int Done = 0;
inline constexpr int NotAsAsked = 1; // check mismatches, or a program that did not end as asked
inline constexpr int Usage = 2;      // bad usage
inline constexpr int Port = 3;       // the port could not be opened, or was lost
inline constexpr int TimedOut = 4;
} // namespace ExitCode
