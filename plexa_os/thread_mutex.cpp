#include "plexa_os/thread_mutex.h"

#include "plexa_os/word_wait.h"

namespace PLEXA2 {

namespace {
constexpr int32_t kFree = 0;
constexpr int32_t kHeld = 1;
constexpr int32_t kHeldContended = 2;
}  // namespace

CThreadMutex::CThreadMutex() : m_state(kFree) {}

CThreadMutex::~CThreadMutex() = default;

void CThreadMutex::Acquire() {
    int32_t expected = kFree;
    if (m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed))
        return;

    // Sections guarded here are short: the holder is likely to leave soon.
    const bool taken = detail::SpinFor([this]() {
        int32_t s = m_state.load(std::memory_order_relaxed);
        return s == kFree &&
               m_state.compare_exchange_weak(s, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
    });
    if (taken) return;

    // From here on the lock is taken as contended: we cannot tell whether
    // others sleep, so the Release that follows wakes one to be safe.
    while (m_state.exchange(kHeldContended, std::memory_order_acquire) != kFree)
        detail::WaitOnWord(m_state, kHeldContended, std::chrono::nanoseconds(-1));
}

void CThreadMutex::Release() {
    if (m_state.exchange(kFree, std::memory_order_release) == kHeldContended) detail::WakeOne(m_state);
}

}  // namespace PLEXA2
