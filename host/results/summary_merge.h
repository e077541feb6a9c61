#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/results/summary_json.h"

namespace plexa_host {

// Adding up the JSON summaries of several runs, as several load generators
// (or several serve processes) write them at the same time, into one
// summary of the same shape (summary_json.h). What is added is checked
// first: the same format, the same test mode and latency kind, runs that
// overlap in time, no run twice, counts that are whole and not negative;
// anything else is refused with the input and the reason.
//   - counts are summed, also inside nested objects ("nats", "bench");
//   - "duration_s" and "warmup_s" are the longest input's; rates
//     ("..._per_s") are summed, the runs running side by side;
//   - "start_utc" is the earliest start, "end_utc" the latest end;
//   - "histogram_ns" buckets ([upper bound ns, count]) are added bound by
//     bound, and "latency_ns" and "percentiles_ns" are computed again from
//     the sum ("max" the largest input maximum, "min" the smallest minimum);
//   - "series" records are added second by second (their p50, p99 and max
//     are the highest of the inputs' for that second);
//   - "stages" are added stage by stage (their p50 and p99 the highest of
//     the inputs', held when every input held it);
//   - the bridge's "hosts" are added serve by serve (merge_hosts.h) and its
//     "per_second" rows second by second;
//   - texts that agree are kept, others become the distinct values joined
//     by " | "; "send_flag" is the first input's, all of them listed in
//     "send_flags";
//   - "merged_from" (the number of inputs) and "inputs" (their names) are
//     added.

struct MergeOptions {
    std::vector<std::string> inputs;
    std::string json_file;  // empty: the merged JSON is not written
    // The name of a stop request that came ("SIGINT"), or null: asked
    // between the inputs and while each is read. Empty: never asked.
    std::function<const char*()> stopRequest;
};

struct Bucket {
    uint64_t upper_ns = 0;
    uint64_t count = 0;
};

// The bound of the bucket holding the sample of rank ceil(q * total); 0 for
// no samples. Buckets in increasing bound order.
uint64_t BucketPercentile(const std::vector<Bucket>& buckets, double q);
// The "histogram_ns" buckets of a summary (or of an entry of the bridge's
// "hosts"), sorted by bound, equal bounds added; false with "<place>: member
// ..." in *error when the member is there but malformed.
bool ReadHistogram(const Json& summary, const std::string& place, std::vector<Bucket>* buckets,
                   std::string* error);

// Checks the inputs and adds them up; false with *error naming the input
// and the reason.
bool MergeSummaries(const std::vector<Json>& inputs, const std::vector<std::string>& names, Json* merged,
                    std::string* error);

// The merged figures a user reads first, a line each, starting with `prefix`.
void PrintMergedSummary(const Json& merged, const char* prefix);

// `plexa-host merge A.json B.json ...`: prints the merged figures and writes
// the merged JSON when asked. 0 done, 2 an input missing, not a summary or
// refused, or a stop request came before the end (nothing is written), 4
// the output not written.
int RunMerge(const MergeOptions& options);

}  // namespace plexa_host
