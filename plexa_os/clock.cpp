#include "plexa_os/clock.h"

#include <chrono>

namespace PLEXA2 {

uint32_t GetTimeSinceStart() {
    using std::chrono::steady_clock;
    // The origin is the first reading, so the count starts near 0; readers
    // use only differences, which wrap modulo 2^32.
    static const steady_clock::time_point origin = steady_clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - origin);
    return static_cast<uint32_t>(static_cast<uint64_t>(elapsed.count()));
}

}  // namespace PLEXA2
