// Ctrl-C and termination requests as a value the main thread waits for, so a
// stop runs the same clean path as the end of the run: stop event, Release,
// summary.
//
// POSIX: SIGINT and SIGTERM, taken by a handler on the main thread at any
// moment from Install on: the first asks for the stop, a second ends the
// process. Other threads never take them: the main thread blocks them while
// it starts threads (BlockForNewThreads ... UnblockHere), which inherit that.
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
    // POSIX: installs the handler, on the main thread before any other
    // thread exists; blocking calls are interrupted by a request until
    // InterruptCalls(false). Windows: installs the console control handler.
    static void Install();
    // POSIX: whether a request ends the blocking calls of the main thread
    // (opening or reading a FIFO, say) with EINTR, or they go on after it.
    static void InterruptCalls(bool interrupt);
    // POSIX: threads started between these two never take a request.
    static void BlockForNewThreads();
    static void UnblockHere();
    // A stop request came (it stays requested).
    static bool Requested();
    // Waits at most `ms` milliseconds; true when a stop request came (then
    // its name, "SIGINT" or "CTRL_C_EVENT" say, is kept for LastName).
    static bool WaitFor(int ms);
    // Windows: gives the requests their default action back, so that a
    // second Ctrl-C ends a stop that hangs (on POSIX a second request always
    // does).
    static void RestoreDefault();
    static const char* LastName();
    // Threads of the system's that wait in the stop handler until the
    // process ends (Windows, after a close, logoff or shutdown); 0 on POSIX.
    static int HeldThreads();
};

}  // namespace plexa_host
