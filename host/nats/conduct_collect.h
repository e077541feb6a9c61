// `plexa-host conduct --collect RUN`: the merged summary of a conducted run
// rebuilt from the files its agents kept (agent --results), for when the
// conductor did not live to merge them. Each file's times are moved to the
// conductor's clock by the offset the conductor measured and the agent kept.
#pragma once

#include <string>

namespace plexa_nats {

// Merges FOLDER/RUN.*.json into `jsonFile` (empty: FOLDER/RUN.json), each
// agent's own beside it. The exit status: 0 merged and written; 2 no file
// of that run in the folder, or one that is no kept summary of it; 4 not
// merged or not written. With `hdrLogFile`, the agents' kept histogram logs
// (RUN.AGENT.hlog) merged into it too; a log missing or not merged is 4.
int CollectRun(const std::string& runId, const std::string& folder, const std::string& jsonFile,
               const std::string& hdrLogFile = {});

}  // namespace plexa_nats
