#pragma once

#include <cstdint>

#include "plexa_os/os_api.h"

namespace PLEXA2 {

// Monotonic milliseconds; only differences of readings mean anything.
PLEXA_OS_API uint32_t GetTimeSinceStart();
// Blocks the calling thread for `ms` milliseconds (nothing for 0 or less).
PLEXA_OS_API void SleepX(int32_t ms);

}  // namespace PLEXA2
