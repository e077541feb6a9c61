// `conduct --sweep`: the knee's search where each step is a conducted run
// over every agent. What a step's end gives the search (the agents'
// summaries merged on the conductor's clock and read as one run's figures),
// and the end of the sweep (the table, the knee, the document and its
// report). The running of a step is the conductor's (conduct.cpp).
#pragma once

#include <string>
#include <vector>

#include "host/nats/conduct.h"
#include "host/nats/conduct_report.h"
#include "host/results/summary_json.h"
#include "host/results/sweep_result.h"

namespace plexa_nats {

inline constexpr char kSweepPrefix[] = "[conduct] ";

// Why the options cannot be swept (a run option that a sweep sets itself
// or does not take, a plan that cannot be searched), or empty.
std::string SweepOptionsProblem(const ConductOptions& options);

// The opening lines: the chain, the agents, the plan and the steps' kept name.
void SaySweepPlan(const ConductOptions& options, const std::string& sweepId, size_t agents,
                  double warmupSeconds);

// A step's figures from its agents' summaries, merged on the conductor's
// clock: *step's achieved rate, held, p99 and service p99; *record what
// the sweep's document keeps of it (run id, agents merged, start skew).
// false with *why when the step cannot be judged: an agent that did not
// finish it, or whose run ended with a fault (a status other than 0 and
// 7, nothing measured, which the search judges), or summaries that cannot
// be merged; *status is then the sweep's exit status (8 or 4).
bool MergeSweepStep(const std::vector<ConductedAgent>& agents, const std::string& runId,
                    plexa_host::SweepStep* step, plexa_host::Json* record, std::string* why, int* status);

// The end: the table of every step and the knee, the sweep's document
// (SweepToJson's, with a "conduct" member: the sweep's run id, the agents,
// each step's record, why it stopped) to options.json_file and its report
// to options.run.reportFile. The exit status: `stopStatus` when the sweep
// stopped on a fault, else 0 a knee found (or the sweep stopped as asked),
// 6 none; 4 a file not written.
int EndConductedSweep(plexa_host::SweepResult result, const std::vector<ConductedAgent>& agents,
                      const ConductOptions& options, const std::string& sweepId, plexa_host::Json steps,
                      int stopStatus, const std::string& stopReason);

}  // namespace plexa_nats
