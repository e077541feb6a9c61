// Standard output and standard error as the run found them, and whether
// what was written to them arrived. A run whose output cannot be written
// reports it in its status instead of ending as if all was well.
#pragma once

#include <cstdio>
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

// The name that stands for standard output in place of a file ("--json -").
inline constexpr char kStandardOutputName[] = "-";

// For a result written to standard output: from now on what the host and
// the module print there (their lines, the summary, the tables) goes to
// standard error, and the standard output the process was given is kept for
// that result alone. Main thread, before any other thread starts; once.
void KeepStandardOutputForData();
// That kept standard output; null when it was not kept.
std::FILE* DataOutput();

}  // namespace plexa_host
