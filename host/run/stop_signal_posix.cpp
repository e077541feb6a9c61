#include <pthread.h>

#include <csignal>
#include <ctime>

#include "host/run/stop_signal.h"

namespace plexa_host {

namespace {

const char* g_lastName = "";

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void StopSignal::Install() {
    sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool StopSignal::WaitFor(int ms) {
    sigset_t set = StopSet();
    timespec limit{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    int signal = sigtimedwait(&set, nullptr, &limit);
    if (signal == SIGINT) g_lastName = "SIGINT";
    if (signal == SIGTERM) g_lastName = "SIGTERM";
    // A time-out or EINTR returns false; the caller's clock decides what is left of the run.
    return signal == SIGINT || signal == SIGTERM;
}

void StopSignal::RestoreDefault() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t set = StopSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

const char* StopSignal::LastName() { return g_lastName; }

int StopSignal::HeldThreads() { return 0; }

}  // namespace plexa_host
