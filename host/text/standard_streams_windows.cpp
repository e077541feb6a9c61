#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "host/text/standard_streams.h"

namespace plexa_host {

// Windows gives a process without a standard stream an invalid handle, which
// no file opened later takes over; writes to it fail and are reported below.
void ReserveStandardStreams() {}

namespace {
std::FILE* g_data = nullptr;
}  // namespace

void KeepStandardOutputForData() {
    if (g_data != nullptr) return;
    std::fflush(stdout);
    const int kept = _dup(1);
    if (kept < 0 || _dup2(2, 1) < 0) return;
    _setmode(kept, _O_BINARY);
    g_data = _fdopen(kept, "wb");
}

std::FILE* DataOutput() { return g_data; }

std::string StandardOutputProblem(int converterError) {
    const bool flushed = std::fflush(stdout) == 0;
    if (converterError != 0) return std::string("cannot write: ") + std::strerror(converterError);
    if (!flushed || std::ferror(stdout)) return "a write failed (part of the output is lost)";
    return "";
}

bool StandardErrorFailed() { return std::fflush(stderr) != 0 || std::ferror(stderr) != 0; }

}  // namespace plexa_host
