// The last step of a conducted run, and of `conduct --collect`: every
// agent's summary moved to the conductor's clock, each written to a file of
// its own first (so that a merge that cannot be done loses none of them),
// then merged, shown and written.
#pragma once

#include <string>
#include <vector>

#include "host/results/summary_json.h"

namespace plexa_nats {

struct AgentSummary {
    std::string name;
    plexa_host::Json summary;  // as the agent wrote it, on its own clock
    int64_t offset_ns = 0;     // its clock minus the conductor's
    plexa_host::Json conduct;  // the "conduct" member of its own file
};

// Each summary moved to the conductor's clock (its own start and end kept
// in its "conduct" member as "agent_start_utc" and "agent_end_utc"), into
// *ours (without the "conduct" member, ready to merge) and *own (that
// member), and written beside `jsonFile` (merged.json: merged.NAME.json)
// when `writeAgents` and `jsonFile` is not empty. kExitOk; kExitRunFault
// when a file was not written; false in *convertible when a summary has no
// times to move (said on standard error).
int AgentsOnConductorClock(const std::vector<AgentSummary>& agents, const std::string& jsonFile,
                           const char* prefix, bool writeAgents, std::vector<plexa_host::Json>* ours,
                           std::vector<plexa_host::Json>* own, bool* convertible);

// The whole last step for summaries read back from files: on the
// conductor's clock, merged with `conduct` as its "conduct" member, shown,
// and written to `jsonFile`; the agents' own files are left as they are.
// kExitOk, or kExitRunFault when the summaries cannot be merged or the file
// is not written (said on standard error).
int MergeOnConductorClock(const std::vector<AgentSummary>& agents, plexa_host::Json conduct,
                          const std::string& jsonFile, const char* prefix);

// One agent's histogram log as its result carried it.
struct AgentHdrLog {
    std::string name;
    std::string text;     // empty: none came
    std::string problem;  // then why, as the agent said
    int64_t offset_ns = 0;
    uint64_t samples = 0;  // its summary's latency samples, which the log must count
};

// The agents' logs read, each checked against its summary's count, merged
// second by second on the conductor's clock and written to `path`; false
// with *error naming the agent whose log is missing, refused or counts
// otherwise than its summary, or the file that is not written.
bool WriteMergedHdrLog(const std::vector<AgentHdrLog>& logs, double warmupSeconds, const std::string& path,
                       std::string* error);

// "merged.json" -> "merged.NAME.json"; without ".json" the name is appended.
std::string AgentFile(const std::string& merged, const std::string& name);

}  // namespace plexa_nats
