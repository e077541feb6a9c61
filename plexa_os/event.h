#pragma once

#include <atomic>
#include <cstdint>

#include "plexa_os/os_api.h"

namespace PLEXA2 {

enum EVENTS { EVENT_SIGNALED = 0, EVENT_TIMEOUT = 1, EVENT_ERROR = 2 };

// Auto-reset event. Set releases one waiting thread or, when none waits, the
// next Wait, which then returns at once; each returning Wait uses up the Set.
// A waiter spins briefly before it sleeps; Set enters the kernel only when a
// waiter sleeps.
class PLEXA_OS_API CEvent {
public:
    CEvent();
    // `initiallySet`: whether the first Wait returns at once.
    explicit CEvent(bool initiallySet);
    ~CEvent();

    int32_t Set();
    // -1 waits without limit; otherwise at most `timeout` ms.
    EVENTS Wait(long timeout);

    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

private:
    // 0 unset, 1 set, 2 unset with a sleeping waiter.
    std::atomic<int32_t> m_state;
    void* m_native;
};

}  // namespace PLEXA2
