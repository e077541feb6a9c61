#pragma once

// The few platform primitives that the event, the mutex and the thread
// records are built on, and our host's queues too. Not part of plexa_os's
// API: a static library (plexa_word_wait) that plexa_os links privately and
// the host links itself, so the shared library exports none of it.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace PLEXA2 {
namespace detail {

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "the kernel waits on the bare word");
static_assert(std::atomic<int32_t>::is_always_lock_free, "the kernel waits on the bare word");

using Clock = std::chrono::steady_clock;

// A wake-up through the kernel costs several microseconds, so a waiter first
// watches the word for about that long; a hand-off that comes in time then
// costs a cache-line transfer instead of a sleep and a wake-up.
constexpr std::chrono::nanoseconds kSpinLimit{10000};
// Reading the clock costs more than a pause; look at it only now and then.
constexpr int kPausesPerClockCheck = 32;

inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

// How many cores this process may run on (its affinity): the number of
// spinners a SpinTicket allows. Read once, by the first ticket.
int32_t UsableCores() noexcept;

// A place among the threads that may spin at once: as many as the cores this
// process may run on (its affinity), so that spinners alone never fill more
// than the cores. A waiter without a place parks at once. Taken only on the
// way into a wait, so its shared count costs nothing on a hand-off that
// needs no wait.
class SpinTicket {
public:
    SpinTicket();
    ~SpinTicket();
    bool Granted() const { return m_granted; }

    SpinTicket(const SpinTicket&) = delete;
    SpinTicket& operator=(const SpinTicket&) = delete;

private:
    bool m_granted;
};

// Spins until `ready` returns true or the spin limit passes; true when ready.
template <typename Ready>
bool SpinFor(Ready ready) {
    const SpinTicket ticket;
    if (!ticket.Granted()) return ready();
    const Clock::time_point until = Clock::now() + kSpinLimit;
    for (;;) {
        for (int i = 0; i < kPausesPerClockCheck; ++i) {
            if (ready()) return true;
            CpuPause();
        }
        if (Clock::now() >= until) return ready();
    }
}

// Sleeps while `word` holds `expected`, for at most `timeout` (negative: no
// limit). May return early or spuriously; callers look at the word again.
void WaitOnWord(std::atomic<int32_t>& word, int32_t expected, std::chrono::nanoseconds timeout);
// Wakes one, or every, thread sleeping in WaitOnWord on `word`.
void WakeOne(std::atomic<int32_t>& word);
void WakeAll(std::atomic<int32_t>& word);

// A non-negative time-out in ms, cut to the longest finite wait Windows knows
// (long is 32 bits there and 64 here; the arithmetic is done in 64).
inline int64_t FiniteWaitMs(long timeout) {
    constexpr int64_t kLongest = 0xFFFFFFFE;
    const int64_t ms = timeout;
    return ms > kLongest ? kLongest : ms;
}

// Time left until `deadline`, never negative.
inline std::chrono::nanoseconds TimeLeft(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    return left.count() > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(left)
                            : std::chrono::nanoseconds::zero();
}

}  // namespace detail
}  // namespace PLEXA2
