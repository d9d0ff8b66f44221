#pragma once

#include <QString>

// What a runner does with its control, as the operator would work its keys:
// - Read: presses READ and waits until the program ends;
// - Punch: presses PUNCH and waits until the punch ends;
// - Soak: ticks the line check and presses READ; the control's repeat cycle runs DELETE and READ
//   after every received program, and each program is one cycle;
// - Dnc: presses READ and executes the blocks out of the input buffer as they come
//   (DncExecution); waits until the program ends and its last block has been executed.
enum class RunAction { Read, Punch, Soak, Dnc };

// Why a run stopped before the control ended its transfer by itself.
enum class RunStop {
    None,
    Interrupted,     // SIGINT or SIGTERM: RESET
    TimedOut,        // no byte for the time-out (read, soak), or the punch took longer: RESET
    DurationReached, // the run's duration: RESET
    CyclesDone,      // soak: the last cycle's end already ran RESET
    Stopped,         // its owner stopped it (the end of a shop): RESET
};

// "interrupted", "timed out", "duration reached", "cycles done", "stopped"; empty for None.
QString RunStopText(RunStop stop);
