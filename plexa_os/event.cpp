#include "plexa_os/event.h"

#include "plexa_os/word_wait.h"

namespace PLEXA2 {

namespace {
constexpr int32_t kSet = 1;
constexpr int32_t kSleeper = 2;
}  // namespace

CEvent::CEvent() : m_state(0) {}

CEvent::CEvent(bool initiallySet) : m_state(initiallySet ? kSet : 0) {}

CEvent::~CEvent() = default;

int32_t CEvent::Set() {
    const int32_t old = m_state.fetch_or(kSet, std::memory_order_release);
    // Already set: the sleeper woken for that Set takes it. Unset with
    // sleepers: wake one; a sleeper not yet in the kernel sees the word change.
    if ((old & kSet) == 0 && old >= kSleeper) detail::WakeOne(m_state);
    return 0;
}

EVENTS CEvent::Wait(long timeout) {
    auto take = [this]() {
        int32_t s = m_state.load(std::memory_order_relaxed);
        while (s & kSet) {
            if (m_state.compare_exchange_weak(s, s & ~kSet, std::memory_order_acquire,
                                              std::memory_order_relaxed))
                return true;
        }
        return false;
    };
    if (take()) return EVENT_SIGNALED;
    if (timeout == 0) return EVENT_TIMEOUT;

    const bool forever = timeout < 0;
    const detail::Clock::time_point deadline =
        forever ? detail::Clock::time_point::max()
                : detail::Clock::now() + std::chrono::milliseconds(detail::FiniteWaitMs(timeout));

    if (detail::SpinFor(take)) return EVENT_SIGNALED;

    // Count ourselves among the sleepers, unless a Set came meanwhile. Both
    // changes are on the one word, so a Set either sees us or we see it.
    int32_t s = m_state.load(std::memory_order_relaxed);
    for (;;) {
        if (s & kSet) {
            if (m_state.compare_exchange_weak(s, s & ~kSet, std::memory_order_acquire,
                                              std::memory_order_relaxed))
                return EVENT_SIGNALED;
        } else if (m_state.compare_exchange_weak(s, s + kSleeper, std::memory_order_relaxed,
                                                 std::memory_order_relaxed)) {
            s += kSleeper;
            break;
        }
    }

    for (;;) {
        const std::chrono::nanoseconds left =
            forever ? std::chrono::nanoseconds(-1) : detail::TimeLeft(deadline);
        if (left.count() != 0) {
            detail::WaitOnWord(m_state, s, left);
            s = m_state.load(std::memory_order_relaxed);
        }
        // Leave the sleepers, taking a Set if one is there.
        while (s & kSet) {
            if (m_state.compare_exchange_weak(s, (s & ~kSet) - kSleeper, std::memory_order_acquire,
                                              std::memory_order_relaxed))
                return EVENT_SIGNALED;
        }
        if (!forever && detail::TimeLeft(deadline).count() == 0) {
            if (m_state.compare_exchange_strong(s, s - kSleeper, std::memory_order_relaxed,
                                                std::memory_order_relaxed))
                return EVENT_TIMEOUT;
            // The word changed (a Set or another waiter): look again.
        }
    }
}

}  // namespace PLEXA2
