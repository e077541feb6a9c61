// What the run makes of its figures at the end: the chain's settings as read
// for the summary, the thresholds it was given and the exit status they
// lead to.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/run/chain_file.h"
#include "host/run/run_options.h"
#include "host/run/run_summary.h"

namespace plexa_host {

// The attributes of the client's <args> node, in document order.
std::vector<std::pair<std::string, std::string>> ChainArgs(const Chain& chain);
// The benchmark threads the client starts: sendthread_num, at most 100.
int32_t BenchThreads(const Chain& chain);

// The thresholds `summary` misses, each as a sentence ("answers/s 812 is
// below --min-rate 1000"); the codec benchmark's rate is its cycles/s.
std::vector<std::string> MissedThresholds(const RunSummary& summary, const RunOptions& options);
// Whether the run measured anything after its warm-up.
bool MeasuredAnything(const RunSummary& summary);

}  // namespace plexa_host
