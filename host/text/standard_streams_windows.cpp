#include <cstdio>
#include <cstring>

#include "host/text/standard_streams.h"

namespace plexa_host {

// Windows gives a process without a standard stream an invalid handle, which
// no file opened later takes over; writes to it fail and are reported below.
void ReserveStandardStreams() {}

std::string StandardOutputProblem(int converterError) {
    const bool flushed = std::fflush(stdout) == 0;
    if (converterError != 0) return std::string("cannot write: ") + std::strerror(converterError);
    if (!flushed || std::ferror(stdout)) return "a write failed (part of the output is lost)";
    return "";
}

bool StandardErrorFailed() { return std::fflush(stderr) != 0 || std::ferror(stderr) != 0; }

}  // namespace plexa_host
