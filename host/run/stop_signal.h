// Ctrl-C and termination requests as a value the main thread waits for, so a
// stop runs the same clean path as the end of the run: stop event, Release,
// summary.
//
// POSIX: SIGINT and SIGTERM. Install on the main thread before any other
// thread exists: the signals are blocked for every thread started afterwards
// and taken only by WaitFor.
// Windows: the console's control events (Ctrl-C, Ctrl-Break, closing the
// console, logoff, shutdown), which the system delivers on a thread of its
// own. A close, logoff or shutdown ends the process once the handler
// returns, so that handler holds its thread until the process exits; the
// clean stop has the few seconds the system grants before it ends the
// process anyway.
#pragma once

namespace plexa_host {

class StopSignal {
public:
    // POSIX: blocks SIGINT and SIGTERM for this thread and every thread it
    // starts. Windows: installs the console control handler. A second call
    // changes nothing.
    static void Install();
    // Waits at most `ms` milliseconds; true when a stop request came (then
    // its name, "SIGINT" or "CTRL_C_EVENT" say, is kept for LastName).
    static bool WaitFor(int ms);
    // Gives the requests their default action back, so that a second Ctrl-C
    // ends a stop that hangs.
    static void RestoreDefault();
    static const char* LastName();
    // Threads of the system's that wait in the stop handler until the
    // process ends (Windows, after a close, logoff or shutdown); 0 on POSIX.
    static int HeldThreads();
};

}  // namespace plexa_host
