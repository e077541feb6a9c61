/*
 * Puts threads to sleep on a 32-bit word and wakes them, through WaitOnAddress on Windows and
 * futexes on Linux, and limits how many may spin beforehand. The system compares the word with
 * `expected` before it sleeps, so a waker must change the word first and wake afterwards.
 * SpinTicket draws its places from g_spinners, up to the count UsableCores gives.
 */
#include "plexa_os/word_wait.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

namespace PLEXA2 {
namespace detail {

namespace {

int32_t UsableCores();

int32_t SpinnerLimit() {
    // Read once, at the first ticket; a later change of affinity is not noticed.
    static const int32_t limit = UsableCores();
    return limit;
}

std::atomic<int32_t> g_spinners{0};

}  // namespace

SpinTicket::SpinTicket() : m_granted(false) {
    const int32_t limit = SpinnerLimit();
    if (g_spinners.load(std::memory_order_relaxed) >= limit) return;
    // The check above can be passed by several threads at once. With a limit of 4 and a count of
    // 3, two threads get 3 and 4 back: the first spins, the second takes its addition back below.
    if (g_spinners.fetch_add(1, std::memory_order_relaxed) < limit) {
        m_granted = true;
        return;
    }
    g_spinners.fetch_sub(1, std::memory_order_relaxed);
}

SpinTicket::~SpinTicket() {
    if (m_granted) g_spinners.fetch_sub(1, std::memory_order_relaxed);
}

#if defined(_WIN32)

namespace {
int32_t UsableCores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) return 1;
    int32_t count = 0;
    // Each pass clears the lowest set bit, so a mask of binary 1011 counts 3.
    for (; process != 0; process &= process - 1) ++count;
    return count;
}
}  // namespace

void WaitOnWord(std::atomic<int32_t>& word, int32_t expected, std::chrono::nanoseconds timeout) {
    DWORD ms = INFINITE;
    if (timeout.count() >= 0) {
        // Round up: waking a little late is harmless, waking early costs a loop.
        const int64_t wanted = (timeout.count() + 999999) / 1000000;
        // Capped below INFINITE, so a finite wait stays finite; 1,500,000 ns becomes 2 ms.
        ms = wanted >= static_cast<int64_t>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(wanted);
    }
    ::WaitOnAddress(reinterpret_cast<volatile VOID*>(&word), &expected, sizeof(expected), ms);
}

void WakeOne(std::atomic<int32_t>& word) { ::WakeByAddressSingle(reinterpret_cast<PVOID>(&word)); }

void WakeAll(std::atomic<int32_t>& word) { ::WakeByAddressAll(reinterpret_cast<PVOID>(&word)); }

#else

namespace {
int32_t UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return static_cast<int32_t>(::sysconf(_SC_NPROCESSORS_ONLN));
    return CPU_COUNT(&set);
}

long Futex(std::atomic<int32_t>& word, int op, int32_t value, const timespec* timeout) {
    return ::syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), op, value, timeout, nullptr, 0);
}
}  // namespace

void WaitOnWord(std::atomic<int32_t>& word, int32_t expected, std::chrono::nanoseconds timeout) {
    if (timeout.count() < 0) {
        Futex(word, FUTEX_WAIT_PRIVATE, expected, nullptr);
        return;
    }
    if (timeout.count() == 0) return;
    timespec relative;
    // The kernel refuses a tv_nsec of a full second or more, hence the split: 2.5 s gives 2 and
    // 500000000.
    relative.tv_sec = static_cast<time_t>(timeout.count() / 1000000000);
    relative.tv_nsec = static_cast<long>(timeout.count() % 1000000000);
    Futex(word, FUTEX_WAIT_PRIVATE, expected, &relative);
}

void WakeOne(std::atomic<int32_t>& word) { Futex(word, FUTEX_WAKE_PRIVATE, 1, nullptr); }

void WakeAll(std::atomic<int32_t>& word) { Futex(word, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr); }

#endif

}  // namespace detail
}  // namespace PLEXA2
