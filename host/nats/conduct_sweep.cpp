/*
 * Supplies the parts of a conducted sweep around the running of its steps. SweepOptionsProblem
 * rejects unsuitable options, SaySweepPlan prints the opening and the table's heading,
 * MergeSweepStep turns one step's agent results into the figures the search judges, and
 * EndConductedSweep writes the outcome and picks the exit status. The record MergeSweepStep fills
 * for a step has the members that EndConductedSweep reads back from `steps`, so their names must
 * agree.
 */
#include "host/nats/conduct_sweep.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "host/nats/conduct_merge.h"
#include "host/results/figure_format.h"
#include "host/results/run_report.h"
#include "host/results/run_summary.h"
#include "host/results/summary_merge.h"
#include "host/run/exit_status.h"

namespace plexa_nats {

namespace {

using plexa_host::Json;

// Seconds to whole nanoseconds, rounded to the nearest so that a product landing just under a
// whole number is not cut short: 0.005 gives 5000000.
std::string Bound(double seconds) {
    return plexa_host::FormatLatency(static_cast<uint64_t>(std::llround(seconds * 1e9)));
}

}  // namespace

// Returns the first problem found, so the order decides which message a user with several sees.
// Options that clash with a sweep come before the ones it needs, and the plan is checked last,
// once its start rate and bound are known to be positive.
std::string SweepOptionsProblem(const ConductOptions& o) {
    const plexa_host::RunOptions& run = o.run;
    if (o.duration_given) return "--duration: a sweep's steps last --warmup and --step-duration";
    if (run.rate > 0 || !run.stages.empty())
        return std::string(run.rate > 0 ? "--rate" : "--stages") + ": a sweep sets each step's rate itself";
    // Zero is a real threshold here, so any value from 0 up counts as given and only a negative
    // one as unset.
    if (run.thresholds.minRate >= 0 || run.thresholds.maxErrors >= 0 || run.thresholds.maxLate >= 0)
        return "--min-rate, --max-errors and --max-late are not a sweep's: each step is held to its rate and "
               "--max-p99";
    if (!run.csvFile.empty() || !run.hdrLogFile.empty())
        return std::string(run.csvFile.empty() ? "--hdr-log" : "--csv") +
               ": a sweep writes its steps' table (--json) and report (--report); each step's files are "
               "kept by the agents";
    // Written as "not above zero" so that a NaN is refused too, which a plain "<= 0" would let
    // through.
    if (!(o.plan.fromPerSecond > 0) || !(run.thresholds.maxP99Seconds > 0))
        return "--sweep needs --from, --to and --max-p99";
    // A copy, as the options are const. The plan's p99 bound comes from --max-p99, so it has to be
    // filled in before the plan can be checked.
    plexa_host::SweepPlan plan = o.plan;
    plan.boundP99Seconds = run.thresholds.maxP99Seconds;
    return plexa_host::SweepPlanProblem(plan);
}

void SaySweepPlan(const ConductOptions& o, const std::string& sweepId, size_t agents, double warmupSeconds) {
    Say(stdout,
        "sweep %s of %s over %zu agent%s, each step's rate split over them; each step's files are kept "
        "by the agents as %s-STEP",
        sweepId.c_str(), o.chain_file.c_str(), agents, agents == 1 ? "" : "s", sweepId.c_str());
    Say(stdout, "%s/s to %s/s: %g s steps after %g s warm-up, p99 <= %s",
        plexa_host::FormatRate(o.plan.fromPerSecond).c_str(),
        plexa_host::FormatRate(o.plan.toPerSecond).c_str(), o.step_seconds, warmupSeconds,
        Bound(o.run.thresholds.maxP99Seconds).c_str());
    // An empty result is formatted just for the table's first line, so the heading matches the
    // table printed at the end. If there were no newline, npos + 1 would wrap to 0 and nothing
    // would be printed.
    const std::string header = plexa_host::FormatSweep(plexa_host::SweepResult(), kSweepPrefix);
    std::fputs(header.substr(0, header.find('\n') + 1).c_str(), stdout);
    std::fflush(stdout);
}

// All or nothing, unlike ReportConducted, which merges whoever finished. A step's rate is split
// over the agents, so a merge lacking one falls short by its share: of 3000/s over three equal
// agents, two can show at most 2000/s, and the step would seem not to hold.
bool MergeSweepStep(const std::vector<ConductedAgent>& agents, const std::string& runId,
                    plexa_host::SweepStep* step, Json* record, std::string* why, int* status) {
    std::vector<AgentSummary> finished;
    for (const ConductedAgent& a : agents) {
        if (!a.finished) {
            *why = "agent " + a.hello.name + " did not finish step " + runId + ": " + a.problem;
            *status = plexa_host::kExitAgentsMissing;
            return false;
        }
        // An agent that measured nothing is let through, because that is a finding about the rate
        // for the search to judge and not a fault of the agent.
        if (a.result.status != plexa_host::kExitOk && a.result.status != plexa_host::kExitNothingMeasured) {
            *why = "agent " + a.hello.name + "'s run of step " + runId + " ended with exit status " +
                   std::to_string(a.result.status) + (a.result.reason.empty() ? "" : ": " + a.result.reason);
            *status = plexa_host::kExitAgentsMissing;
            return false;
        }
        finished.push_back({a.hello.name, a.result.summary, a.offset_ns, Json::object()});
    }
    std::vector<Json> summaries, own;
    std::vector<std::string> names;
    for (const AgentSummary& a : finished) names.push_back(a.name);
    bool convertible = true;
    // Called with an empty path and no "conduct" data, as a step's document is not kept here. The
    // returned status is not used; `convertible` alone tells whether to go on.
    AgentsOnConductorClock(finished, "", kSweepPrefix, false, &summaries, &own, &convertible);
    Json merged;
    std::string error;
    plexa_host::RunSummary summary;
    // Conversion, merge and read-back run in that order and stop at the first failure. All three
    // end the step with the same status, and `step` and `record` are still untouched.
    if (!convertible || !plexa_host::MergeSummaries(summaries, names, &merged, &error) ||
        !plexa_host::SummaryFromJson(merged, &summary, &error)) {
        *why = "the summaries of step " + runId + " cannot be merged" + (error.empty() ? "" : ": " + error);
        *status = plexa_host::kExitRunFault;
        return false;
    }
    step->achievedPerSecond = summary.rate.achieved;
    step->held = summary.rate.held;
    // An empty histogram has no percentile to ask for, so a step without samples gets a p99 of 0.
    step->p99Ns = summary.latency.Count() != 0 ? summary.latency.Percentile(0.99) : 0;
    step->serviceP99Ns = summary.serviceTime.Count() != 0 ? summary.serviceTime.Percentile(0.99) : 0;
    // StartSkew sets this while the list below is being built. Braced lists are evaluated left to
    // right, so start_skew_ns has to stay ahead of clock_uncertainty_ns, or the record would hold
    // 0.
    int64_t uncertainty = 0;
    *record = {{"run_id", runId},
               {"agents_merged", finished.size()},
               {"start_skew_ns", StartSkew(agents, &uncertainty)},
               {"clock_uncertainty_ns", uncertainty}};
    return true;
}

int EndConductedSweep(plexa_host::SweepResult result, const std::vector<ConductedAgent>& agents,
                      const ConductOptions& options, const std::string& sweepId, Json steps, int stopStatus,
                      const std::string& stopReason) {
    std::printf("%ssummary\n%s", kSweepPrefix, plexa_host::FormatSweep(result, kSweepPrefix).c_str());
    std::fflush(stdout);
    Json list = Json::array();
    int64_t skew = 0, uncertainty = 0;
    // The sweep's skew and uncertainty are the worst of its steps: skews of 2, 5 and 3 ms give 5
    // ms. This has to run before `steps` is moved into the document.
    for (const Json& step : steps) {
        skew = std::max(skew, step.value("start_skew_ns", int64_t{0}));
        uncertainty = std::max(uncertainty, step.value("clock_uncertainty_ns", int64_t{0}));
    }
    Json missing = Json::array();
    size_t finished = 0;
    for (const ConductedAgent& a : agents) {
        list.push_back({{"name", a.hello.name},
                        {"host", a.hello.host},
                        {"finished", a.finished},
                        {"status", a.finished ? a.result.status : -1},
                        {"round_trip_ns", a.round_trip_ns},
                        {"clock_offset_ns", a.offset_ns}});
        if (a.finished) ++finished;
        // Only an agent that took an order can be missing. One without an order still appears in
        // the list, as not finished.
        if (a.ordered && !a.finished) missing.push_back({{"name", a.hello.name}, {"problem", a.problem}});
    }
    Json document = plexa_host::SweepToJson(result);
    document["conduct"] = {{"run_id", sweepId},
                           {"agents_asked", options.agents},
                           {"agents_finished", finished},
                           {"start_skew_ns", skew},
                           {"clock_uncertainty_ns", uncertainty},
                           {"agents", std::move(list)},
                           {"missing", std::move(missing)},
                           {"steps", std::move(steps)}};
    if (!stopReason.empty()) document["conduct"]["stopped"] = stopReason;
    // A fault that stopped the sweep keeps its status; a file that cannot be written changes it
    // only from kExitOk.
    int status = stopStatus;
    std::string error;
    if (!options.json_file.empty() && !plexa_host::WriteJsonFile(document, options.json_file, &error)) {
        std::fprintf(stderr, "%serror: %s\n", kSweepPrefix, error.c_str());
        if (status == plexa_host::kExitOk) status = plexa_host::kExitRunFault;
    }
    const std::string name = options.json_file.empty()
                                 ? "conducted sweep"
                                 : std::filesystem::path(options.json_file).filename().string();
    // Attempted even when the JSON file failed, as it is made from the document in memory.
    if (!options.run.reportFile.empty() &&
        !plexa_host::WriteReport({document}, {name}, options.run.reportFile, &error)) {
        std::fprintf(stderr, "%serror: %s\n", kSweepPrefix, error.c_str());
        if (status == plexa_host::kExitOk) status = plexa_host::kExitRunFault;
    }
    // Stopped as asked (Ctrl-C) between steps: what ran is written, as plexa-host sweep does.
    if (status != plexa_host::kExitOk || result.cutShort) return status;
    // Reached only by a sweep that ran to its end without a fault. A knee of 0 means that none was
    // found, which counts as a missed threshold.
    return result.kneePerSecond > 0 ? plexa_host::kExitOk : plexa_host::kExitThresholdMissed;
}

}  // namespace plexa_nats
