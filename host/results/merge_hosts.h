// Adding up the per-serve figures ("hosts") and the per-second rows
// ("per_second") of several summaries' "nats" members, for merge.
#pragma once

#include <string>
#include <vector>

#include "host/results/summary_json.h"

namespace plexa_host {

// The entries of every input's "hosts" list, one per serve name in the order
// first seen: counts summed; "latency_ns" "samples" summed, "max" the
// largest, "p50" and "p99" computed again from the entries' "histogram_ns"
// buckets when every entry of that name has them (the buckets summed are
// kept), else the highest of the inputs' with "latency_from" saying so.
// Json() with *error for an entry that is not an object with a name.
Json MergeHostLists(const std::vector<const Json*>& lists, std::string* error);

// The rows of every input's "per_second" list ([count, count, ...] each)
// added second by second, the longest input's length; Json() with *error
// for a row that is not a list of whole numbers.
Json MergePerSecondRows(const std::vector<const Json*>& lists, std::string* error);

}  // namespace plexa_host
