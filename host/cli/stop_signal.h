// Ctrl-C and termination requests as a value the main thread waits for, so a
// stop runs the same clean path as the end of the run: stop event, Release,
// summary.
//
// Install on the main thread before any other thread exists: the signals are
// blocked for every thread started afterwards and taken only by WaitFor.
#pragma once

namespace plexa_host {

class StopSignal {
public:
    // Blocks SIGINT and SIGTERM for this thread and every thread it starts.
    static void Install();
    // Waits at most `ms` milliseconds; true when SIGINT or SIGTERM came
    // (then the signal's name is kept for LastName).
    static bool WaitFor(int ms);
    // Gives the signals their default action back, so that a second Ctrl-C
    // ends a stop that hangs.
    static void RestoreDefault();
    static const char* LastName();
};

}  // namespace plexa_host
