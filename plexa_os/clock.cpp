#include "plexa_os/clock.h"

#include <chrono>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace PLEXA2 {

uint32_t GetTimeSinceStart() {
    using std::chrono::steady_clock;
    // The origin is the first reading, so the count starts near 0; readers
    // use only differences, which wrap modulo 2^32.
    static const steady_clock::time_point origin = steady_clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - origin);
    return static_cast<uint32_t>(static_cast<uint64_t>(elapsed.count()));
}

void SleepX(int32_t ms) {
    if (ms <= 0) return;
#if defined(_WIN32)
    ::Sleep(static_cast<DWORD>(ms));
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
#endif
}

}  // namespace PLEXA2
