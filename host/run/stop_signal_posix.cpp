#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "host/run/stop_signal.h"

namespace plexa_host {

namespace {

// Written by the handler only: the count of requests and the first one's name.
// Lock-free atomics, so the handler may run on any thread (a library's
// threads may not block the signals) and the main thread still reads them soundly.
std::atomic<int> g_requests{0};
std::atomic<int> g_firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");
// Readable from the first request on: WaitFor polls it.
int g_wakePipe[2] = {-1, -1};

constexpr int kSignals[2] = {SIGINT, SIGTERM};

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// The first request asks for the stop; a second one ends the process with
// the signal's default action, as if no handler had been there.
void OnStopSignal(int signal) {
    const int savedErrno = errno;
    if (g_requests.load() == 0) {
        // The name first: whoever sees the request sees its name.
        g_firstSignal.store(signal);
        g_requests.store(1);
        const char byte = 1;
        ssize_t ignored = write(g_wakePipe[1], &byte, 1);
        (void)ignored;
    } else {
        std::signal(signal, SIG_DFL);
        // Blocked while this handler runs, delivered as it returns.
        raise(signal);
    }
    errno = savedErrno;
}

void SetHandlers(bool restartCalls) {
    for (int i = 0; i < 2; ++i) {
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = restartCalls ? SA_RESTART : 0;
        sigaction(kSignals[i], &action, nullptr);
    }
}

}  // namespace

void StopSignal::Install() {
    if (g_wakePipe[0] < 0 && pipe(g_wakePipe) == 0) {
        for (int fd : g_wakePipe) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    // Also when whoever started us ignored them (a background job of a
    // script): the README promises that they stop a run.
    SetHandlers(false);
    // Blocked by whoever started us, a request would wait until the end.
    sigset_t set = StopSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void StopSignal::InterruptCalls(bool interrupt) { SetHandlers(!interrupt); }

void StopSignal::BlockForNewThreads() {
    sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StopSignal::UnblockHere() {
    sigset_t set = StopSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool StopSignal::Requested() { return g_requests != 0; }

bool StopSignal::WaitFor(int ms) {
    if (Requested()) return true;
    pollfd wake{g_wakePipe[0], POLLIN, 0};
    // A time-out or EINTR returns what came; the caller's clock decides what is left of the run.
    if (g_wakePipe[0] >= 0) poll(&wake, 1, ms);
    return Requested();
}

void StopSignal::RestoreDefault() {}

const char* StopSignal::LastName() {
    if (g_firstSignal == SIGINT) return "SIGINT";
    if (g_firstSignal == SIGTERM) return "SIGTERM";
    return "";
}

int StopSignal::HeldThreads() { return 0; }

}  // namespace plexa_host
