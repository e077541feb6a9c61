/*
 * Turns what a conductor gathered from its agents into the end of a run: console lines, merged
 * figures, files and an exit status. ReportConducted goes over the agents once, printing a line
 * and building JSON for each, then has the finished summaries put on the conductor's clock and
 * merged. The merged JSON is read back as one run's summary, so the threshold check and the text
 * and CSV writers can work on it, and goes on to the JSON file and the report. Offsets are agent
 * minus conductor, so subtracting one puts an agent's time on the conductor's clock.
 */
#include "host/nats/conduct_report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "host/nats/conduct_clock.h"
#include "host/nats/conduct_merge.h"
#include "host/results/figure_format.h"
#include "host/results/json_reader.h"
#include "host/results/result_writers.h"
#include "host/results/run_report.h"
#include "host/results/summary_json.h"
#include "host/results/summary_merge.h"
#include "host/results/thresholds.h"
#include "host/run/exit_status.h"
#include "host/text/console_lines.h"

namespace plexa_nats {

namespace {

using plexa_host::Json;
constexpr char kPrefix[] = "[conduct] ";

// The bridge's line for each serve, as a single run shows them.
std::vector<std::pair<std::string, std::string>> ServeLines(const Json& merged) {
    std::vector<std::pair<std::string, std::string>> lines;
    // The bridge's member is named after the agents' transport.
    auto nats = merged.end();
    // The first of the three members present wins. With none present the last find leaves `nats`
    // at end(), which the check after the loop relies on.
    for (const char* key : {"nats", "amqp", "mqtt"})
        if ((nats = merged.find(key)) != merged.end()) break;
    if (nats == merged.end() || !nats->is_object()) return lines;
    auto hosts = nats->find("hosts");
    if (hosts == nats->end() || !hosts->is_array()) return lines;
    // Reads a count leniently: a member that is absent, negative, fractional or not a number gives
    // 0, so an odd summary still yields a line instead of an exception.
    auto count = [](const Json& object, const char* key) {
        auto found = object.find(key);
        return found != object.end() && found->is_number_unsigned() ? found->get<uint64_t>() : uint64_t{0};
    };
    for (const Json& h : *hosts) {
        if (!h.is_object()) continue;
        auto latency = h.find("latency_ns");
        auto name = h.find("name");
        char text[160];
        // The text is cut at 159 characters if it would be longer. A host without a latency object
        // has its p99 formatted from 0.
        std::snprintf(
            text, sizeof text, "%llu answers, %llu refused; p99 %s",
            static_cast<unsigned long long>(count(h, "answered")),
            static_cast<unsigned long long>(count(h, "refused")),
            plexa_host::FormatLatency(latency != h.end() && latency->is_object() ? count(*latency, "p99") : 0)
                .c_str());
        lines.emplace_back("serve " + (name != h.end() && name->is_string() ? name->get<std::string>() : "?"),
                           text);
    }
    return lines;
}

// The merged run and each agent's own summary, which the report shows with it.
bool WriteConductReport(const ConductOptions& options, const Json& merged, const std::vector<Json>& summaries,
                        const std::vector<Json>& own, const std::vector<std::string>& names,
                        std::string* error) {
    const std::string mergedName = options.json_file.empty()
                                       ? "conducted run"
                                       : std::filesystem::path(options.json_file).filename().string();
    // The merged run comes first and the agents follow in the order of `summaries`. `own` and
    // `names` are read by the same index, so all three must be of equal length and order.
    std::vector<Json> documents = {merged};
    std::vector<std::string> shownAs = {mergedName};
    for (size_t i = 0; i < summaries.size(); ++i) {
        documents.push_back(summaries[i]);
        // Set on the copy just pushed, so the caller's summaries stay as they were merged.
        documents.back()["conduct"] = own[i];
        shownAs.push_back("agent " + names[i]);
    }
    return plexa_host::WriteReport(documents, shownAs, options.run.reportFile, error);
}

// The histogram logs of the agents whose summaries were merged.
std::vector<AgentHdrLog> HdrLogsOf(const std::vector<ConductedAgent>& conducted) {
    std::vector<AgentHdrLog> logs;
    for (const ConductedAgent& a : conducted) {
        if (!a.finished) continue;
        // The last field, the sample count, starts at 0 and is filled in from the summary's
        // latency_ns.samples below.
        AgentHdrLog log{a.hello.name, a.result.hdr_log, a.result.hdr_log_problem, a.offset_ns, 0};
        plexa_host::JsonMembers summary(a.result.summary, "agent " + a.hello.name + "'s summary");
        summary.Object("latency_ns").Count("samples", &log.samples);
        logs.push_back(std::move(log));
    }
    return logs;
}

}  // namespace

// Formats into 1024 bytes, so a longer message is cut, then wraps it. Lines after the first begin
// with the prefix and two more spaces, which keeps them recognisable as the conductor's.
void Say(std::FILE* stream, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fputs(plexa_host::WrapLines(kPrefix, std::string(kPrefix) + "  ", text).c_str(), stream);
}

// Nanoseconds divided by 1e6, to three decimals: 1234000 gives "1.234 ms". Anything finer than a
// microsecond is rounded away.
std::string Ms(int64_t ns, bool sign) {
    char text[32];
    std::snprintf(text, sizeof text, sign ? "%+.3f ms" : "%.3f ms", static_cast<double>(ns) / 1e6);
    return text;
}

// Works on starts already moved to the conductor's clock. An agent stamped 1000 ms with an offset
// of +200 ms started at 800 ms; beside one stamped 810 ms with no offset, the skew is 10 ms, not
// 190. With no start or just one the result is 0.
int64_t StartSkew(const std::vector<ConductedAgent>& agents, int64_t* uncertainty) {
    int64_t earliest = 0, latest = 0;
    // Marks that a first start was seen. Without it the initial 0 would count as the earliest
    // start and the skew would come out as a whole Unix time.
    bool any = false;
    *uncertainty = 0;
    for (const ConductedAgent& a : agents) {
        if (!a.started) continue;
        // The start on this conductor's clock.
        const int64_t at = a.start.started_unix_ns - a.offset_ns;
        earliest = any ? std::min(earliest, at) : at;
        latest = any ? std::max(latest, at) : at;
        any = true;
        *uncertainty = std::max(*uncertainty, a.round_trip_ns / 2);
    }
    return latest - earliest;
}

int ReportConducted(const std::vector<ConductedAgent>& conducted, const ConductOptions& options,
                    const std::string& runId, int64_t startNs, double durationSeconds, bool serverGone) {
    Json agents = Json::array();
    Json missing = Json::array();
    int startedCount = 0;
    for (const ConductedAgent& a : conducted) startedCount += a.started ? 1 : 0;
    int64_t uncertainty = 0;
    const int64_t skew = StartSkew(conducted, &uncertainty);
    // Agents that never joined count against the run as well: with 3 asked for and 2 conducted
    // this is false even if both end with status 0.
    bool allOk = static_cast<int>(conducted.size()) == options.agents;
    std::vector<AgentSummary> finished;
    for (const ConductedAgent& a : conducted) {
        // A status of -1 stands for an agent without a result. The entry is used twice, in the
        // merged document's list and in the agent's own "conduct" member, so it is completed
        // before either copy is made.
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
        // The start members are left out for an agent that did not start, so a reader can tell
        // that from a start exactly on time, which has an offset of 0.
        if (a.started) {
            entry["start_late_ns"] = a.start.late_ns;
            entry["start_offset_ns"] = startOffset;
        }
        if (!a.problem.empty()) entry["problem"] = a.problem;
        agents.push_back(entry);
        // Compared as doubles in nanoseconds: with a 10 s run, an offset of 12 s either way warns
        // and one of 8 s does not. The warning changes neither the figures nor the status.
        if (std::fabs(static_cast<double>(a.offset_ns)) > durationSeconds * 1e9)
            Say(stderr,
                "warning: agent %s's clock is %s this conductor's, more than the run's %g s; its times are "
                "taken on this conductor's clock",
                a.hello.name.c_str(), ClockDistance(a.offset_ns).c_str(), durationSeconds);
        // An agent that finished with a bad status still has its summary merged; it only clears
        // `allOk`. One that did not finish adds nothing to the merge and is listed under
        // "missing".
        if (a.finished) {
            allOk = allOk && a.result.status == plexa_host::kExitOk;
            finished.push_back({a.hello.name,
                                a.result.summary,
                                a.offset_ns,
                                {{"run_id", runId}, {"agent", entry}, {"start_skew_ns", skew}}});
            uint64_t count = 0;
            plexa_host::JsonMembers summary(a.result.summary, "agent " + a.hello.name + "'s summary");
            // Asked for first, so a summary without the member shows 0 answered.
            if (summary.Has("answered")) summary.Count("answered", &count);
            const std::string drift =
                a.end_measured ? ", drift " + Ms(a.end_offset_ns - a.offset_ns, true) : std::string();
            Say(stdout,
                "agent %-12s finished (status %d), %llu answered; start %s (round trip %s, clock offset "
                "%s%s)",
                a.hello.name.c_str(), a.result.status, static_cast<unsigned long long>(count),
                a.started ? Ms(startOffset, true).c_str() : "-", Ms(a.round_trip_ns).c_str(),
                Ms(a.offset_ns, true).c_str(), drift.c_str());
        } else {
            allOk = false;
            missing.push_back({{"name", a.hello.name}, {"problem", a.problem}});
            // Printed directly and not through Say, which would wrap it.
            std::printf("%sagent %-12s did not finish: %s\n", kPrefix, a.hello.name.c_str(),
                        a.problem.c_str());
        }
    }
    if (startedCount > 0)
        Say(stdout,
            "start skew         %s between the earliest and the latest of %d starts (on the conductor's "
            "clock, each within %s)",
            Ms(skew).c_str(), startedCount, Ms(uncertainty).c_str());
    // The lines so far are pushed out before anything goes to stderr, so the two streams keep
    // their order when both lead to the same console.
    std::fflush(stdout);
    // The status for an incomplete run. A lost server takes precedence over missing agents, since
    // it explains them.
    const int gone = serverGone ? plexa_host::kExitSideLost : plexa_host::kExitAgentsMissing;
    if (finished.empty()) {
        std::fprintf(stderr, "%serror: no agent finished; nothing to merge\n", kPrefix);
        return gone;
    }
    // Each agent's own, on this conductor's clock, is written before anything else can fail.
    std::vector<Json> summaries, own;
    std::vector<std::string> names;
    // Taken from `finished`, in its order, because the merge and the report match names to
    // summaries by position.
    for (const AgentSummary& a : finished) names.push_back(a.name);
    bool convertible = true;
    int status =
        AgentsOnConductorClock(finished, options.json_file, kPrefix, true, &summaries, &own, &convertible);
    // Replaces even a fault reported by the call above: an incomplete run is the more important
    // news for the caller. From here on a status is changed only while it is still kExitOk, so the
    // first problem decides.
    if (!allOk || serverGone) status = gone;
    Json merged;
    std::string error;
    // A failed conversion skips the merge and leaves `error` empty, in which case the message
    // carries no reason.
    if (!convertible || !plexa_host::MergeSummaries(summaries, names, &merged, &error)) {
        std::fprintf(
            stderr, "%serror: the summaries cannot be merged%s%s; each agent's own is written%s\n", kPrefix,
            error.empty() ? "" : ": ", error.c_str(),
            options.json_file.empty() ? " nowhere (no --json)" : (" beside " + options.json_file).c_str());
        // Nothing merged exists at this point, so the merged JSON, CSV, histogram log and report
        // are all skipped.
        return status == plexa_host::kExitOk ? plexa_host::kExitRunFault : status;
    }
    // `agents` and `missing` are moved from here and must not be used further down.
    merged["conduct"] = {{"run_id", runId},
                         {"agents_asked", options.agents},
                         {"agents_finished", finished.size()},
                         {"start_skew_ns", skew},
                         {"clock_uncertainty_ns", uncertainty},
                         {"agents", std::move(agents)},
                         {"missing", std::move(missing)}};
    Say(stdout, "%zu of %d agents merged", finished.size(), options.agents);
    // The merged figures in a single run's lines, held to the thresholds a single run is.
    plexa_host::RunSummary summary;
    if (plexa_host::SummaryFromJson(merged, &summary, &error)) {
        summary.moduleFigures.linesSeen = true;
        summary.missedThresholds = plexa_host::MissedThresholds(summary, options.run.thresholds);
        // Stored in the document before it is written below, so the JSON file and the report both
        // carry the missed thresholds.
        merged["thresholds_missed"] = summary.missedThresholds;
        summary.extraLines = ServeLines(merged);
        plexa_host::SummaryTextWriter(kPrefix)->Write(summary, nullptr);
        plexa_host::ResultFiles files;
        files.csv = options.run.csvFile;
        // One writer's failure does not stop the others; each error is printed and the first sets
        // the status.
        for (const auto& writer : plexa_host::ResultFileWriters(files)) {
            if (writer->Write(summary, &error)) continue;
            std::fprintf(stderr, "%serror: %s\n", kPrefix, error.c_str());
            if (status == plexa_host::kExitOk) status = plexa_host::kExitRunFault;
        }
        for (const std::string& missed : summary.missedThresholds)
            std::fprintf(stderr, "%sthreshold missed: %s\n", kPrefix, missed.c_str());
        // A missed threshold counts only if nothing went wrong before it. When the CSV could not
        // be written, the status stays kExitRunFault although the misses are still printed.
        if (status == plexa_host::kExitOk && !summary.missedThresholds.empty())
            status = plexa_host::kExitThresholdMissed;
    } else {
        // The merge itself worked, so its figures are printed straight from the JSON, and the
        // files below are still attempted. The thresholds and the CSV need the parsed summary and
        // are passed over.
        std::fprintf(stderr, "%serror: the merged summary cannot be read back: %s\n", kPrefix, error.c_str());
        plexa_host::PrintMergedSummary(merged, kPrefix);
        if (status == plexa_host::kExitOk) status = plexa_host::kExitRunFault;
    }
    std::fflush(stdout);
    if (!options.json_file.empty() && !plexa_host::WriteJsonFile(merged, options.json_file, &error)) {
        std::fprintf(stderr, "%serror: %s\n", kPrefix, error.c_str());
        if (status == plexa_host::kExitOk) status = plexa_host::kExitRunFault;
    }
    // Built from `conducted` and not `finished`, since the logs are in the agents' results. A
    // merged summary without warmup_s counts as having no warm-up.
    if (!options.run.hdrLogFile.empty() &&
        !WriteMergedHdrLog(HdrLogsOf(conducted), merged.value("warmup_s", 0.0), options.run.hdrLogFile,
                           &error)) {
        std::fprintf(stderr, "%serror: %s\n", kPrefix, error.c_str());
        if (status == plexa_host::kExitOk) status = plexa_host::kExitRunFault;
    }
    if (!options.run.reportFile.empty() &&
        !WriteConductReport(options, merged, summaries, own, names, &error)) {
        std::fprintf(stderr, "%serror: %s\n", kPrefix, error.c_str());
        if (status == plexa_host::kExitOk) status = plexa_host::kExitRunFault;
    }
    return status;
}

}  // namespace plexa_nats
