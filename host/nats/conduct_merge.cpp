/*
 * Brings what agents recorded on their own clocks onto the conductor's and joins it into one
 * result. MergeOnConductorClock has AgentsOnConductorClock convert the summaries, then merges,
 * prints and writes them; WriteMergedHdrLog does the like for histogram logs and depends on
 * neither. A summary file that cannot be written only changes the status and the work goes on,
 * whereas times that cannot be converted, or summaries that do not merge, end it without a merged
 * file.
 */
#include "host/nats/conduct_merge.h"

#include <cstdio>

#include "host/nats/conduct_clock.h"
#include "host/results/hdr_log.h"
#include "host/results/hdr_log_merge.h"
#include "host/results/summary_merge.h"
#include "host/run/exit_status.h"

namespace plexa_nats {

std::string AgentFile(const std::string& merged, const std::string& name) {
    const std::string end = ".json";
    // The size test comes first because the subtraction would wrap round for a name shorter than
    // ".json". "out" and "a1" give "out.a1.json".
    if (merged.size() > end.size() && merged.compare(merged.size() - end.size(), end.size(), end) == 0)
        return merged.substr(0, merged.size() - end.size()) + "." + name + end;
    return merged + "." + name + end;
}

bool WriteMergedHdrLog(const std::vector<AgentHdrLog>& agents, double warmupSeconds, const std::string& path,
                       std::string* error) {
    std::vector<plexa_host::HdrLog> logs;
    std::vector<double> shifts;
    // All or nothing: one agent's bad log ends the merge, since a log without its latencies would
    // pass for the whole run.
    for (const AgentHdrLog& a : agents) {
        plexa_host::HdrLog log;
        std::string problem;
        if (a.text.empty()) {
            problem = "no histogram log of it" + (a.problem.empty() ? std::string() : ": " + a.problem);
        } else if (!plexa_host::ReadHdrLog(a.text, &log, &problem)) {
            problem = "its log is refused: " + problem;
        } else if (plexa_host::CountOf(log) != a.samples) {
            // A log that is cut short may still be readable; the count shows it, as 9990 against
            // 10000.
            problem = "its log counts " + std::to_string(plexa_host::CountOf(log)) +
                      " latencies, its summary " + std::to_string(a.samples);
        }
        if (!problem.empty()) {
            *error = "the merged histogram log is not written: agent " + a.name + ": " + problem;
            return false;
        }
        // Logs and shifts run in parallel, one shift for each log. An agent 2 s ahead has offset
        // 2000000000 and shift -2.0.
        logs.push_back(std::move(log));
        // From the agent's clock to ours.
        shifts.push_back(-static_cast<double>(a.offset_ns) / 1e9);
    }
    return plexa_host::WriteHdrLog(plexa_host::MergeHdrLogs(logs, shifts, warmupSeconds), path, error);
}

int AgentsOnConductorClock(const std::vector<AgentSummary>& agents, const std::string& jsonFile,
                           const char* prefix, bool writeAgents, std::vector<plexa_host::Json>* ours,
                           std::vector<plexa_host::Json>* own, bool* convertible) {
    int status = plexa_host::kExitOk;
    *convertible = true;
    for (const AgentSummary& a : agents) {
        // A copy is moved, so that a.summary still holds the agent's own times for the member
        // below.
        plexa_host::Json summary = a.summary;
        plexa_host::Json member = a.conduct.is_object() ? a.conduct : plexa_host::Json::object();
        std::string error;
        if (ToConductorClock(&summary, a.offset_ns, &error)) {
            member["agent_start_utc"] = a.summary["start_utc"];
            member["agent_end_utc"] = a.summary["end_utc"];
        } else {
            // The loop goes on, so the other agents are still converted and, when asked, written.
            std::fprintf(stderr, "%serror: agent %s: %s\n", prefix, a.name.c_str(), error.c_str());
            *convertible = false;
        }
        summary["conduct"] = member;
        if (writeAgents && !jsonFile.empty() &&
            !plexa_host::WriteJsonFile(summary, AgentFile(jsonFile, a.name), &error)) {
            std::fprintf(stderr, "%serror: %s\n", prefix, error.c_str());
            status = plexa_host::kExitRunFault;
        }
        summary.erase("conduct");
        // Pushed even when the times were not converted, which keeps both lists in the order of
        // `agents`; *convertible tells whether they may be merged.
        ours->push_back(std::move(summary));
        own->push_back(std::move(member));
    }
    return status;
}

int MergeOnConductorClock(const std::vector<AgentSummary>& agents, plexa_host::Json conduct,
                          const std::string& jsonFile, const char* prefix) {
    std::vector<plexa_host::Json> ours, own;
    std::vector<std::string> names;
    for (const AgentSummary& a : agents) names.push_back(a.name);
    bool convertible = true;
    int status = AgentsOnConductorClock(agents, jsonFile, prefix, false, &ours, &own, &convertible);
    plexa_host::Json merged;
    std::string error;
    // With unconvertible times the merge is not tried and `error` stays empty; the reason was
    // printed per agent, so the line below leaves out its colon.
    if (!convertible || !plexa_host::MergeSummaries(ours, names, &merged, &error)) {
        std::fprintf(stderr,
                     "%serror: the summaries cannot be merged%s%s; each agent's own is kept as it was\n",
                     prefix, error.empty() ? "" : ": ", error.c_str());
        return plexa_host::kExitRunFault;
    }
    // Set after the merge, which fills `merged`. The count printed next reads agents_asked from
    // it, or takes the number of summaries when it is absent.
    merged["conduct"] = std::move(conduct);
    std::printf("%s%zu of %d agents merged\n", prefix, agents.size(),
                merged["conduct"].value("agents_asked", static_cast<int>(agents.size())));
    plexa_host::PrintMergedSummary(merged, prefix);
    std::fflush(stdout);
    // Written after the figures are shown, so a failed write still leaves them on the screen.
    if (!jsonFile.empty() && !plexa_host::WriteJsonFile(merged, jsonFile, &error)) {
        std::fprintf(stderr, "%serror: %s\n", prefix, error.c_str());
        status = plexa_host::kExitRunFault;
    }
    return status;
}

}  // namespace plexa_nats
