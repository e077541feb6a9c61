#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/run/json_value.h"

namespace plexa_host {

// Adding up the JSON summaries of several runs, as several load generators
// (or several serve processes) write them, into one summary of the same
// shape:
//   - counts (every other number) are summed, also inside nested objects
//     such as "per_sender" or "nats";
//   - "duration_s" is the longest input's, since the runs are taken to run
//     at the same time; rates ("..._per_s") are summed for the same reason;
//   - "histogram_ns" buckets ([upper bound ns, count]) are added bound by
//     bound, and "latency_ns" is computed again from the sum: the bucket
//     bound at which the q-th fraction of all samples lies, "max" being the
//     largest input maximum;
//   - texts that agree are kept, others become the distinct values joined
//     by " | "; "send_flag" is kept when every input has the same, else -1;
//   - "merged_from" (the number of inputs) and "inputs" (their names) are
//     added.
// Summaries of serve and of plexa-host runs are not mixed.

struct MergeOptions {
    std::vector<std::string> inputs;
    std::string json_file;  // empty: the merged JSON is not written
};

struct Bucket {
    uint64_t upper_ns = 0;
    uint64_t count = 0;
};

// The bound of the bucket holding the sample of rank ceil(q * total); 0 for
// no samples. Buckets in increasing bound order.
uint64_t BucketPercentile(const std::vector<Bucket>& buckets, double q);
// The "histogram_ns" buckets of a summary, sorted by bound, equal bounds
// added; false with *error when the member is there but malformed.
bool ReadHistogram(const JsonValue& summary, std::vector<Bucket>* buckets, std::string* error);

// The merged summary as JSON text; false with *error.
bool MergeSummaries(const std::vector<JsonValue>& inputs, const std::vector<std::string>& names,
                    std::string* json, std::string* error);

// `plexa-host merge A.json B.json ...`: prints the merged figures and writes
// the merged JSON when asked. 0 done, 2 an input missing or not a summary,
// 4 the output not written.
int RunMerge(const MergeOptions& options);

// A JSON value written back as text (numbers that are whole are written
// without a fraction).
std::string JsonText(const JsonValue& value, int indent = 0);

}  // namespace plexa_host
