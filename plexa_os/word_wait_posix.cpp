// The POSIX build runs on Linux: private futex calls on the bare word.
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "plexa_os/word_wait.h"

namespace PLEXA2 {
namespace detail {

namespace {
long Futex(std::atomic<int32_t>& word, int op, int32_t value, const timespec* timeout) {
    return ::syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), op, value, timeout, nullptr, 0);
}
}  // namespace

int32_t UsableCores() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Fails when the kernel's mask is larger than cpu_set_t; the number of online cores then
    // stands in.
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return static_cast<int32_t>(::sysconf(_SC_NPROCESSORS_ONLN));
    return CPU_COUNT(&set);
}

void WaitOnWord(std::atomic<int32_t>& word, int32_t expected, std::chrono::nanoseconds timeout) {
    if (timeout.count() < 0) {
        // The kernel compares the word with `expected` before it sleeps, so a change made just
        // before the call is not missed. The result is dropped, since callers look at the word
        // again.
        Futex(word, FUTEX_WAIT_PRIVATE, expected, nullptr);
        return;
    }
    if (timeout.count() == 0) return;
    // FUTEX_WAIT takes a relative time: 1500000000 ns becomes 1 s and 500000000 ns.
    timespec relative;
    relative.tv_sec = static_cast<time_t>(timeout.count() / 1000000000);
    relative.tv_nsec = static_cast<long>(timeout.count() % 1000000000);
    Futex(word, FUTEX_WAIT_PRIVATE, expected, &relative);
}

void WakeOne(std::atomic<int32_t>& word) { Futex(word, FUTEX_WAKE_PRIVATE, 1, nullptr); }

// The value is the number of sleepers to wake, here as many as there can be.
void WakeAll(std::atomic<int32_t>& word) { Futex(word, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr); }

}  // namespace detail
}  // namespace PLEXA2
