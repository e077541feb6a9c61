#pragma once

#include <cstdint>

#include "plexa_os/os_api.h"

namespace PLEXA2 {

// A waitable thread handle: the Windows HANDLE there, the library's own
// thread record elsewhere.
using ThreadHandle = void*;

// Results of WaitForAllThreads (the Windows codes, on every platform).
constexpr uint32_t kWaitAllDone = 0;
constexpr uint32_t kWaitTimeout = 0x102;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
// Waits without a time limit.
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
// Most handles a single wait accepts.
constexpr uint32_t kMaxWaitHandles = 64;

// Waits until every thread of `handles` has ended or `ms` milliseconds have
// passed (kWaitForever: no limit). kWaitAllDone, kWaitTimeout, or kWaitFailed
// (a null list or handle, a handle listed twice, a count of 0 or above
// kMaxWaitHandles, or a handle that is not a thread's). Any thread may wait;
// the threads' objects must outlive the wait.
PLEXA_OS_API uint32_t WaitForAllThreads(const ThreadHandle* handles, uint32_t count, uint32_t ms);

}  // namespace PLEXA2
