#include "host/nats/conduct_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/nats/conduct_clock.h"
#include "host/nats/conduct_merge.h"
#include "host/results/json_reader.h"
#include "host/run/exit_status.h"

namespace plexa_nats {

namespace {
using plexa_host::Json;
constexpr char kPrefix[] = "[conduct] ";
}  // namespace

std::string Ms(int64_t ns, bool sign) {
    char text[32];
    std::snprintf(text, sizeof text, sign ? "%+.3f ms" : "%.3f ms", static_cast<double>(ns) / 1e6);
    return text;
}

int ReportConducted(const std::vector<ConductedAgent>& conducted, const ConductOptions& options,
                    const std::string& runId, int64_t startNs, bool serverGone) {
    Json agents = Json::array();
    Json missing = Json::array();
    int64_t earliest = 0, latest = 0;
    int startedCount = 0;
    for (const ConductedAgent& a : conducted) {
        if (!a.started) continue;
        // The start on this conductor's clock.
        const int64_t at = a.start.started_unix_ns - a.offset_ns;
        if (startedCount == 0 || at < earliest) earliest = at;
        if (startedCount == 0 || at > latest) latest = at;
        ++startedCount;
    }
    const int64_t skew = startedCount > 0 ? latest - earliest : 0;
    // Each agent's start is known on our clock to within half its probe's round trip.
    int64_t uncertainty = 0;
    for (const ConductedAgent& a : conducted)
        if (a.started) uncertainty = std::max(uncertainty, a.round_trip_ns / 2);
    bool allOk = static_cast<int>(conducted.size()) == options.agents;
    std::vector<AgentSummary> finished;
    for (const ConductedAgent& a : conducted) {
        Json entry = {{"name", a.hello.name},
                      {"host", a.hello.host},
                      {"finished", a.finished},
                      {"status", a.finished ? a.result.status : -1},
                      {"round_trip_ns", a.round_trip_ns},
                      {"clock_offset_ns", a.offset_ns}};
        // Offsets lie within a day each (CompareClocks): their difference holds.
        if (a.end_measured) entry["clock_drift_ns"] = a.end_offset_ns - a.offset_ns;
        // Times and offsets were checked on arrival (within 0 to kLatestUnixNs, a day): these hold.
        const int64_t startOffset = a.started ? a.start.started_unix_ns - a.offset_ns - startNs : 0;
        if (a.started) {
            entry["start_late_ns"] = a.start.late_ns;
            entry["start_offset_ns"] = startOffset;
        }
        if (!a.problem.empty()) entry["problem"] = a.problem;
        agents.push_back(entry);
        if (std::fabs(static_cast<double>(a.offset_ns)) > options.duration_s * 1e9)
            std::fprintf(stderr,
                         "%swarning: agent %s's clock is %s this conductor's, more than the run's %g s; its "
                         "times are taken on this conductor's clock\n",
                         kPrefix, a.hello.name.c_str(), ClockDistance(a.offset_ns).c_str(),
                         options.duration_s);
        if (a.finished) {
            allOk = allOk && a.result.status == plexa_host::kExitOk;
            uint64_t count = 0;
            plexa_host::JsonMembers summary(a.result.summary, "agent " + a.hello.name + "'s summary");
            if (summary.Has("answered")) summary.Count("answered", &count);
            const std::string drift =
                a.end_measured ? ", drift " + Ms(a.end_offset_ns - a.offset_ns, true) : std::string();
            std::printf(
                "%sagent %-12s finished (status %d), %llu answered; start %s (round trip %s, clock "
                "offset %s%s)\n",
                kPrefix, a.hello.name.c_str(), a.result.status, static_cast<unsigned long long>(count),
                a.started ? Ms(startOffset, true).c_str() : "-", Ms(a.round_trip_ns).c_str(),
                Ms(a.offset_ns, true).c_str(), drift.c_str());
            finished.push_back({a.hello.name,
                                a.result.summary,
                                a.offset_ns,
                                {{"run_id", runId}, {"agent", entry}, {"start_skew_ns", skew}}});
        } else {
            allOk = false;
            missing.push_back({{"name", a.hello.name}, {"problem", a.problem}});
            std::printf("%sagent %-12s did not finish: %s\n", kPrefix, a.hello.name.c_str(),
                        a.problem.c_str());
        }
    }
    if (startedCount > 0)
        std::printf(
            "%sstart skew         %s between the earliest and the latest of %d starts (on the "
            "conductor's clock, each within %s)\n",
            kPrefix, Ms(skew).c_str(), startedCount, Ms(uncertainty).c_str());
    std::fflush(stdout);
    const int outcome = serverGone ? plexa_host::kExitSideLost
                        : allOk    ? plexa_host::kExitOk
                                   : plexa_host::kExitAgentsMissing;
    if (finished.empty()) {
        std::fprintf(stderr, "%serror: no agent finished; nothing to merge\n", kPrefix);
        return serverGone ? plexa_host::kExitSideLost : plexa_host::kExitAgentsMissing;
    }
    const Json conduct = {{"run_id", runId},
                          {"agents_asked", options.agents},
                          {"agents_finished", finished.size()},
                          {"start_skew_ns", skew},
                          {"clock_uncertainty_ns", uncertainty},
                          {"agents", std::move(agents)},
                          {"missing", std::move(missing)}};
    const int written = MergeOnConductorClock(finished, conduct, options.json_file, kPrefix);
    return outcome == plexa_host::kExitOk ? written : outcome;
}

}  // namespace plexa_nats
