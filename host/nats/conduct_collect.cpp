/*
 * Rebuilds the merged summary of a conducted run from the files found in one folder. CollectRun
 * reads each summary, checks that it belongs to the run and agent its file name claims, and takes
 * the clock offset kept in it; MergeOnConductorClock then converts and merges them all. The first
 * summary that is refused ends the work before any merged file is written. Histogram logs are
 * gathered in the same loop but merged last, so a bad log does not cost the merged summary.
 */
#include "host/nats/conduct_collect.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "host/nats/conduct_merge.h"
#include "host/nats/kept_results.h"
#include "host/results/json_reader.h"
#include "host/results/summary_json.h"
#include "host/run/exit_status.h"
#include "host/text/input_file.h"

namespace plexa_nats {

namespace {
constexpr char kPrefix[] = "[conduct] ";

int Refuse(const std::string& why) {
    std::fprintf(stderr, "%serror: %s\n", kPrefix, why.c_str());
    return plexa_host::kExitUsage;
}
}  // namespace

int CollectRun(const std::string& runId, const std::string& folder, const std::string& jsonFile,
               const std::string& hdrLogFile) {
    std::vector<std::string> files, names;
    std::string error;
    // A failed search and a search that finds nothing are told apart, but both end with
    // kExitUsage.
    if (!FindKeptSummaries(folder, runId, &files, &names, &error)) return Refuse("--collect: " + error);
    if (files.empty())
        return Refuse("--collect " + runId + ": no agent's summary of that run in " + folder + " (" + runId +
                      ".AGENT.json; copy the agents' --results files there)");
    std::vector<AgentSummary> agents;
    std::vector<AgentHdrLog> logs;
    double warmup = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        AgentSummary a;
        a.name = names[i];
        if (!plexa_host::ReadJsonFile(files[i], &a.summary, &error)) return Refuse(error);
        // What the agent kept of the order: the run it belongs to and its clock's offset.
        plexa_host::JsonMembers summary(a.summary, files[i]);
        plexa_host::JsonMembers kept = summary.Object("conduct");
        std::string run, agent;
        kept.Text("run_id", &run);
        kept.Text("agent", &agent);
        kept.Whole("clock_offset_ns", &a.offset_ns, -(int64_t{1} << 62), int64_t{1} << 62);
        // The reads above are not checked one by one; this test must come before their values are
        // used.
        if (!summary.Ok() || !kept.Ok())
            return Refuse(files[i] + ": no kept summary of a conducted run: " +
                          (summary.Ok() ? kept.Error() : summary.Error()));
        // A renamed or misplaced file would otherwise be merged under the wrong agent or run.
        if (run != runId || agent != a.name)
            return Refuse(files[i] + ": holds run " + run + " of agent " + agent + ", not " + runId + " of " +
                          a.name);
        a.conduct = {{"run_id", runId}, {"agent", {{"name", a.name}, {"clock_offset_ns", a.offset_ns}}}};
        if (!hdrLogFile.empty()) {
            AgentHdrLog log{a.name, {}, {}, a.offset_ns, 0};
            summary.Object("latency_ns").Count("samples", &log.samples);
            const std::string kept = KeptResultFile(folder, runId, a.name, "hlog");
            // An unreadable log is no refusal here: the reason travels in log.problem and
            // WriteMergedHdrLog reports it.
            if (!plexa_host::ReadInputFile(kept, &log.text, &error)) log.problem = kept + ": " + error;
            // The longest warm-up holds for the merged log: agents with 1 s and 2 s give 2 s.
            warmup = std::max(warmup, a.summary.value("warmup_s", 0.0));
            logs.push_back(std::move(log));
        }
        a.summary.erase("conduct");
        agents.push_back(std::move(a));
        // `a` has been moved from, so the line reads names[i] and agents.back().
        std::printf("%sagent %-12s kept %s (clock offset %+.3f ms)\n", kPrefix, names[i].c_str(),
                    files[i].c_str(), static_cast<double>(agents.back().offset_ns) / 1e6);
    }
    const std::string out =
        jsonFile.empty() ? (std::filesystem::path(folder) / (runId + ".json")).string() : jsonFile;
    // Only the agents whose files were found are known here, so asked equals finished: three files
    // show as 3 of 3.
    const plexa_host::Json conduct = {{"run_id", runId},
                                      {"collected_from", folder},
                                      {"agents_asked", agents.size()},
                                      {"agents_finished", agents.size()},
                                      {"missing", plexa_host::Json::array()}};
    // The agents' own files are the ones read: they stay as they are.
    int status = MergeOnConductorClock(agents, conduct, out, kPrefix);
    if (status == plexa_host::kExitOk)
        std::fprintf(stderr, "%smerged summary written to %s\n", kPrefix, out.c_str());
    // Tried even when the summaries did not merge. A failure sets kExitRunFault; a success leaves
    // the earlier status standing.
    if (!hdrLogFile.empty() && !WriteMergedHdrLog(logs, warmup, hdrLogFile, &error)) {
        std::fprintf(stderr, "%serror: %s\n", kPrefix, error.c_str());
        status = plexa_host::kExitRunFault;
    }
    return status;
}

}  // namespace plexa_nats
