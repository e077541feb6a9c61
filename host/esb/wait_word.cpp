/*
 * Blocks a thread while a word holds a given value. On Linux the kernel compares and goes to sleep
 * in one step; elsewhere a mutex held from the compare into the wait does the same. Either way the
 * word has to change before WakeOne or WakeAll is called, or a sleeper can compare the old value
 * and miss the wake.
 */
#include "host/esb/wait_word.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#else
#include <chrono>
#include <condition_variable>
#include <mutex>
#endif

namespace plexa_host {

#if defined(__linux__)

CWaitWord::CWaitWord() = default;
CWaitWord::~CWaitWord() = default;

void CWaitWord::Wait(int32_t expected, int64_t timeoutNs) {
    timespec limit;
    timespec* limitPointer = nullptr;
    if (timeoutNs >= 0) {
        // The limit is a span from now, not a clock time: 1500000000 gives 1 s and 500000000 ns.
        limit.tv_sec = static_cast<time_t>(timeoutNs / 1000000000);
        limit.tv_nsec = static_cast<long>(timeoutNs % 1000000000);
        limitPointer = &limit;
    }
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&value), FUTEX_WAIT_PRIVATE, expected, limitPointer,
            nullptr, 0);
}

void CWaitWord::WakeOne() {
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&value), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void CWaitWord::WakeAll() {
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&value), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr,
            0);
}

#else

namespace {
struct Fallback {
    std::mutex mutex;
    std::condition_variable changed;
};
}  // namespace

CWaitWord::CWaitWord() : m_fallback(new Fallback) {}
CWaitWord::~CWaitWord() { delete static_cast<Fallback*>(m_fallback); }

void CWaitWord::Wait(int32_t expected, int64_t timeoutNs) {
    auto* f = static_cast<Fallback*>(m_fallback);
    std::unique_lock<std::mutex> lock(f->mutex);
    if (value.load() != expected) return;
    if (timeoutNs < 0) {
        // Waits once, without a loop, so a spurious wake returns to the caller too.
        f->changed.wait(lock);
    } else {
        f->changed.wait_for(lock, std::chrono::nanoseconds(timeoutNs));
    }
}

// Passing through the mutex first means a waiter that saw the old value is already waiting when
// the notify comes.
void CWaitWord::WakeOne() {
    auto* f = static_cast<Fallback*>(m_fallback);
    { std::lock_guard<std::mutex> lock(f->mutex); }
    f->changed.notify_one();
}

void CWaitWord::WakeAll() {
    auto* f = static_cast<Fallback*>(m_fallback);
    { std::lock_guard<std::mutex> lock(f->mutex); }
    f->changed.notify_all();
}

#endif

}  // namespace plexa_host
