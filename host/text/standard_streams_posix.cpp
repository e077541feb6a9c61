#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "host/text/standard_streams.h"

namespace plexa_host {

namespace {
bool g_closedAtStart[3] = {false, false, false};
std::FILE* g_data = nullptr;
}  // namespace

void KeepStandardOutputForData() {
    if (g_data != nullptr) return;
    std::fflush(stdout);
    const int kept = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (kept < 0 || dup2(2, 1) < 0) return;
    g_data = fdopen(kept, "wb");
}

std::FILE* DataOutput() { return g_data; }

void ReserveStandardStreams() {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        g_closedAtStart[fd] = true;
        // The lowest free number is this one, as the lower ones are taken.
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
}

std::string StandardOutputProblem(int converterError) {
    if (g_closedAtStart[1]) return "it was closed when the host started (nothing of the run was written)";
    const bool flushed = std::fflush(stdout) == 0;
    const int flushErrno = errno;
    if (converterError != 0) return std::string("cannot write: ") + std::strerror(converterError);
    if (!flushed) return std::string("cannot write: ") + std::strerror(flushErrno);
    if (std::ferror(stdout)) return "a write failed (part of the output is lost)";
    return "";
}

bool StandardErrorFailed() {
    return g_closedAtStart[2] || std::fflush(stderr) != 0 || std::ferror(stderr) != 0;
}

}  // namespace plexa_host
