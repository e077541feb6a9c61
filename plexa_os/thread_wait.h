#pragma once

#include <cstdint>

namespace PLEXA2 {

// A waitable thread handle: the Windows HANDLE there, the library's own
// thread record elsewhere.
using ThreadHandle = void*;

// Results of a wait for threads (the Windows codes, on every platform).
constexpr uint32_t kWaitAllDone = 0;
constexpr uint32_t kWaitTimeout = 0x102;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

}  // namespace PLEXA2
