// The ceiling: our host side's bare hand-off, with no module code. A producer
// takes a message from the factory, resets it, puts the 200-byte body in and
// queues it; the queue's one taker takes it and releases it. The producer
// keeps the same window as the asynchronous test (above `window` queued it
// waits until `refill` are left).
#pragma once

#include <cstdint>

namespace plexa_bench {

struct CeilingResult {
    double handOffsPerSecond = 0;  // all pairs together, over the window
    int64_t liveAfter = 0;         // messages not back in the factory at the end (must be 0)
};

// `pairs` producer/taker pairs, each with its own queue, on one factory.
CeilingResult RunHandOffCeiling(int32_t pairs, int32_t window, int32_t refill, int32_t payload);

}  // namespace plexa_bench
