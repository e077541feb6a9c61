// What a conductor knows of each agent of a run, and the report it ends
// with: a line per agent, the start skew, the merge on the conductor's
// clock and the files.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/nats/agent_wire.h"
#include "host/nats/conduct.h"

namespace plexa_nats {

// One agent, as the conductor knows it.
struct ConductedAgent {
    Hello hello;
    std::string subject;
    int64_t round_trip_ns = 0;
    int64_t offset_ns = 0;  // its clock minus ours
    bool ordered = false;   // it took the order
    bool started = false;
    Started start;
    Progress last;
    bool heard_progress = false;
    std::chrono::steady_clock::time_point last_heard;
    std::vector<bool> seen;  // the progress sequences heard
    ResultAssembly parts;
    bool released = false;      // told that nothing more is asked of it
    bool end_measured = false;  // the clock read again after the result
    int64_t end_offset_ns = 0;
    bool done = false;      // a result came, or it is given up
    bool finished = false;  // a result with a summary came
    Result result;
    std::string problem;  // why it did not finish

    // The first progress sequence not heard: where a Resend starts.
    uint64_t Missed() const {
        uint64_t i = 0;
        while (i < seen.size() && seen[i]) ++i;
        return i;
    }
};

// Prints each agent's line and the start skew, warns of a clock further
// off than the run is long, and merges the finished agents' summaries on
// the conductor's clock into options.json_file (each agent's beside it).
// The exit status: 5 when `serverGone`, else 0 all finished with 0, 8 not
// all did, 4 a file not written or the summaries not mergeable.
int ReportConducted(const std::vector<ConductedAgent>& agents, const ConductOptions& options,
                    const std::string& runId, int64_t startNs, bool serverGone);

// "1.234 ms", or "+1.234 ms" with `sign`.
std::string Ms(int64_t ns, bool sign = false);

}  // namespace plexa_nats
