// Standard output and standard error as the run found them, and whether
// what was written to them arrived. A run whose output cannot be written
// reports it in its status instead of ending as if all was well.
#pragma once

#include <string>

namespace plexa_host {

// At the start of main, before anything is opened: a standard stream that
// is closed gets the null device in its place, so that no file the host
// opens later becomes fd 0, 1 or 2 and receives what is written there; the
// closing is remembered. POSIX: SIGPIPE is ignored, so that output into a
// pipe whose reader went away fails with EPIPE instead of ending the process
// without its summary.
void ReserveStandardStreams();

// After the last write to standard output: what went wrong with it, or an
// empty text. `converterError` is the output converter's first failed write
// (0: none or no converter).
std::string StandardOutputProblem(int converterError);

// After the last note on standard error: true when it was closed at the
// start or a write to it failed.
bool StandardErrorFailed();

}  // namespace plexa_host
