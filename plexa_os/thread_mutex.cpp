#include "plexa_os/thread_mutex.h"

#include "plexa_os/word_wait.h"

namespace PLEXA2 {

namespace {
constexpr int32_t kFree = 0;
constexpr int32_t kHeld = 1;
constexpr int32_t kHeldContended = 2;
// A section guarded here is a few stores: a holder that has not left after
// this many pauses is not about to.
constexpr int kSpinPauses = 128;
}  // namespace

CThreadMutex::CThreadMutex() : m_state(kFree) {}

CThreadMutex::~CThreadMutex() = default;

void CThreadMutex::Acquire() {
    int32_t expected = kFree;
    if (m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed))
        return;

    // Spin only while nobody sleeps: once a waiter sleeps, a spinner would
    // race the thread Release woke and move the lock's line for nothing.
    // Watching is by reads only; the line is written when the lock looks free.
    if (expected == kHeld) {
        const detail::SpinTicket ticket;
        for (int i = 0; ticket.Granted() && i < kSpinPauses; ++i) {
            detail::CpuPause();
            int32_t s = m_state.load(std::memory_order_relaxed);
            if (s == kHeldContended) break;
            if (s == kFree &&
                m_state.compare_exchange_weak(s, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
                return;
        }
    }

    // From here on the lock is taken as contended: we cannot tell whether
    // others sleep, so the Release that follows wakes one to be safe.
    while (m_state.exchange(kHeldContended, std::memory_order_acquire) != kFree)
        detail::WaitOnWord(m_state, kHeldContended, std::chrono::nanoseconds(-1));
}

void CThreadMutex::Release() {
    if (m_state.exchange(kFree, std::memory_order_release) == kHeldContended) detail::WakeOne(m_state);
}

}  // namespace PLEXA2
