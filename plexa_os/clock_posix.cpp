/*
 * Sleeps through the standard library, which may overshoot but never undershoots.
 */
#include <chrono>
#include <thread>

#include "plexa_os/clock.h"

namespace PLEXA2 {

void SleepX(int32_t ms) {
    if (ms <= 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace PLEXA2
