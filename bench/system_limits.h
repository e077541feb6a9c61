// The limits our figures are read against, each with nothing of ours that
// the design does not need:
// - the minimal ring: one single-producer ring per pair, the same window,
//   each request copied in by the producer and out by the consumer;
// - the dispatch ceiling: the core's shape with no message in it, i.e. a
//   round-robin position under one shared mutex, a host queue per worker and
//   the client's window per sender (booked by every worker).
#pragma once

#include <cstdint>

namespace plexa_bench {

// Items handed over per second, all pairs (or senders) together.
double RunMinimalRing(int32_t pairs, int32_t window, int32_t refill, int32_t bytes);
double RunDispatchCeiling(int32_t senders, int32_t window, int32_t refill);

}  // namespace plexa_bench
