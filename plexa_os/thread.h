#pragma once

#include <atomic>
#include <cstdint>

#include "plexa_os/os_api.h"
#include "plexa_os/thread_wait.h"

namespace PLEXA2 {

// Base of every thread class: Start runs Run on a new thread.
// The system reads m_bStop and m_hThread directly, in this order.
class PLEXA_OS_API CThread {
public:
    CThread();
    // Waits for a thread still running before the object goes away.
    virtual ~CThread();

    // Raises the stop request and waits for the thread: -1 without limit,
    // otherwise at most `timeout` ms. 0 when the thread has ended (or never
    // started), the time-out code otherwise.
    virtual int32_t Stop(long timeout);
    // Not used by the system; wakes nothing, returns 0.
    virtual int32_t Signal();
    // The thread's body.
    virtual int32_t Run() = 0;

    // 0 when the thread was started; m_hThread is valid once it returns.
    int32_t Start();

    // The stop request; a Run loop that polls it ends once it is true.
    std::atomic<bool> m_bStop;
    // Waitable handle of the started thread (null before Start), signalled
    // when the thread ends.
    ThreadHandle m_hThread;

    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
};

}  // namespace PLEXA2
