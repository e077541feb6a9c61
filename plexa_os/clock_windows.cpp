/*
 * Sleeps through the system call; the early return keeps a negative `ms` from becoming a huge
 * DWORD.
 */
#include <windows.h>

#include "plexa_os/clock.h"

namespace PLEXA2 {

void SleepX(int32_t ms) {
    if (ms <= 0) return;
    ::Sleep(static_cast<DWORD>(ms));
}

}  // namespace PLEXA2
