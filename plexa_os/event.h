#pragma once

#include <atomic>
#include <cstdint>

#include "plexa_os/os_api.h"

namespace PLEXA2 {

enum EVENTS { EVENT_SIGNALED = 0, EVENT_TIMEOUT = 1, EVENT_ERROR = 2 };

// Auto-reset event with a boolean state: Set makes it set (a second Set before
// any Wait returns changes nothing), and each returning Wait takes it back to
// unset. So a Set releases one waiting thread or, when none waits, the next
// Wait, which then returns at once. Any thread may call Set and Wait.
// A waiter spins briefly before it sleeps; Set enters the kernel only when a
// waiter sleeps.
class PLEXA_OS_API CEvent {
public:
    CEvent();
    // `initiallySet`: whether the first Wait returns at once.
    explicit CEvent(bool initiallySet);
    ~CEvent();

    int32_t Set();
    // A negative `timeout` (the system passes -1) waits without limit, 0 only
    // looks, otherwise at most `timeout` ms. EVENT_SIGNALED when it took a
    // Set, EVENT_TIMEOUT otherwise.
    EVENTS Wait(long timeout);

    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

private:
    // Bit 0: set. The bits above: how many waiters sleep, or are about to,
    // so that Set knows whether to wake one. The kernel waits on this word.
    std::atomic<int32_t> m_state;
};

}  // namespace PLEXA2
