/*
 * Waits until all threads in a handle list have ended or the time runs out, with the same result
 * codes on both platforms. ValidHandleList screens the list first; then Windows waits on the whole
 * list in one call, while POSIX waits on each record's `ended` in turn. Neither version joins a
 * thread or closes a handle.
 */
#include "plexa_os/thread_wait.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "plexa_os/thread_record.h"
#endif

namespace PLEXA2 {

namespace {
// The platform refuses these, so every platform does.
bool ValidHandleList(const ThreadHandle* handles, uint32_t count) {
    if (handles == nullptr || count == 0 || count > kMaxWaitHandles) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (handles[i] == nullptr) return false;
        for (uint32_t j = 0; j < i; ++j)
            if (handles[j] == handles[i]) return false;
    }
    return true;
}
}  // namespace

#if defined(_WIN32)

uint32_t WaitForAllThreads(const ThreadHandle* handles, uint32_t count, uint32_t ms) {
    if (!ValidHandleList(handles, count)) return kWaitFailed;
    const DWORD result = ::WaitForMultipleObjects(count, reinterpret_cast<const HANDLE*>(handles), TRUE, ms);
    // When waiting for all, success may be any index: with 3 handles, 0, 1 and 2 all mean done.
    if (result < WAIT_OBJECT_0 + count) return kWaitAllDone;
    if (result == WAIT_TIMEOUT) return kWaitTimeout;
    return kWaitFailed;
}

#else

uint32_t WaitForAllThreads(const ThreadHandle* handles, uint32_t count, uint32_t ms) {
    if (!ValidHandleList(handles, count)) return kWaitFailed;
    for (uint32_t i = 0; i < count; ++i)
        if (static_cast<const detail::ThreadRecord*>(handles[i])->magic != detail::ThreadRecord::kMagic)
            return kWaitFailed;

    const bool forever = ms == kWaitForever;
    const detail::Clock::time_point deadline = detail::Clock::now() + std::chrono::milliseconds(ms);
    // Waiting for each in turn under one deadline is waiting for all at once.
    for (uint32_t i = 0; i < count; ++i) {
        auto* record = static_cast<detail::ThreadRecord*>(handles[i]);
        // With 100 ms and a first thread that takes 70, the second gets 30.
        if (!detail::WaitEnded(*record, deadline, forever)) return kWaitTimeout;
    }
    return kWaitAllDone;
}

#endif

}  // namespace PLEXA2
