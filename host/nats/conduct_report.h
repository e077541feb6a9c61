// What a conductor knows of each agent of a run, and the report it ends
// with: a line per agent, the start skew, the merge on the conductor's
// clock and the files.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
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

// The latest start minus the earliest on the conductor's clock, of the
// agents that started; *uncertainty how well each start is known (half
// the largest probe's round trip).
int64_t StartSkew(const std::vector<ConductedAgent>& agents, int64_t* uncertainty);

// Prints each agent's line and the start skew, warns of a clock further
// off than the run (`durationSeconds`) is long, writes each finished
// agent's summary on the conductor's clock beside options.json_file, then
// merges them, shows the merge in a single run's lines held to the run's
// thresholds, and writes it (JSON, CSV, report as asked). The exit status:
// 5 when `serverGone`, else 0 all finished with 0 and met the thresholds,
// 8 not all did, 6 a threshold missed, 4 a file not written or the
// summaries not mergeable.
int ReportConducted(const std::vector<ConductedAgent>& agents, const ConductOptions& options,
                    const std::string& runId, int64_t startNs, double durationSeconds, bool serverGone);

// A line for people, wrapped within the console's width, each part of it
// marked as the conductor's. Why an agent was left out or given up stays
// one line, as an error does, to be found whole.
__attribute__((format(printf, 2, 3))) void Say(std::FILE* stream, const char* format, ...);

// "1.234 ms", or "+1.234 ms" with `sign`.
std::string Ms(int64_t ns, bool sign = false);

}  // namespace plexa_nats
