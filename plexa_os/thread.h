#pragma once

#include <atomic>
#include <cstdint>

#include "plexa_os/os_api.h"
#include "plexa_os/thread_wait.h"

namespace PLEXA2 {

// Base of every thread class: Start runs Run on a new thread.
// The system reads m_bStop and m_hThread directly, in this order.
// Start, Stop and the destructor are meant for the owner's thread.
class PLEXA_OS_API CThread {
public:
    CThread();
    // Raises the stop request and waits for a thread still running before
    // the object goes away. Since it runs after the derived destructors, a
    // derived class whose Run uses its own members stops the thread first.
    virtual ~CThread();

    // Raises the stop request and waits for the thread: negative (the system
    // passes -1) without limit, otherwise at most `timeout` ms. 0 when the
    // thread has ended or never started (then at once), kWaitTimeout when
    // the time ran out, kWaitFailed when the platform's wait failed.
    virtual int32_t Stop(long timeout);
    // Not used by the system; wakes nothing, returns 0.
    virtual int32_t Signal();
    // The thread's body.
    virtual int32_t Run() = 0;

    // 0 when the thread was started; m_hThread is valid once it returns (and
    // already inside Run). Non-zero, and nothing started, while the thread
    // still runs or when the platform refuses. A thread that has ended may be
    // started again; m_bStop is left as it is.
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
