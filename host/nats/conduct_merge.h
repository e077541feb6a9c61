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

// Writes each summary, on the conductor's clock (its own start and end kept
// in its "conduct" member as "agent_start_utc" and "agent_end_utc"), beside
// `jsonFile` (merged.json: merged.NAME.json; none when `jsonFile` is
// empty or `writeAgents` is false), then the merge of them all with
// `conduct` as its "conduct" member. kExitOk, or kExitRunFault when a file
// was not written or the summaries cannot be merged (said on standard
// error).
int MergeOnConductorClock(const std::vector<AgentSummary>& agents, plexa_host::Json conduct,
                          const std::string& jsonFile, const char* prefix, bool writeAgents = true);

// "merged.json" -> "merged.NAME.json"; without ".json" the name is appended.
std::string AgentFile(const std::string& merged, const std::string& name);

}  // namespace plexa_nats
