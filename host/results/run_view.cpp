/*
 * Turns the JSON summary of a run or a sweep into a RunView: numbers to plot, and texts and tables
 * already formatted. ReadSummaryFiles loads the files and stops at the first one ShowableSummary
 * turns down. ReadRunView then sets the view's plain fields and hands the document to the Read
 * functions, which append to that same view and lean on its name, mode, target, achieved, paced
 * and held being set by then. They look members up through the small typed readers at the top, so
 * a summary lacking a part gives a view lacking it, not a failure. SpectrumOf and SpectrumEnd work
 * apart from this, on buckets alone.
 */
#include "host/results/run_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "host/results/figure_format.h"
#include "host/results/summary_check.h"
#include "host/results/summary_merge.h"

namespace plexa_host {

namespace {

// Members read without trusting them: a missing one or one of another type
// gives the fallback.
const Json* Member(const Json& json, const char* key) {
    // Callers may pass a value of any type, such as a list entry that turns out to be a number: it
    // simply has no members.
    if (!json.is_object()) return nullptr;
    auto found = json.find(key);
    // The pointer leads into the caller's document, so it holds only as long as that document
    // lives unchanged.
    return found == json.end() ? nullptr : &*found;
}

// Falls back to one shared empty object, so lookups can be nested without a test at each level:
// Number(Object(d, "rate"), "senders") is 0 when there is no rate. The static keeps the returned
// reference valid after the call.
const Json& Object(const Json& json, const char* key) {
    static const Json empty = Json::object();
    const Json* m = Member(json, key);
    return m != nullptr && m->is_object() ? *m : empty;
}

// The same for arrays: a loop over a list that is missing or of another type runs zero times.
const Json& List(const Json& json, const char* key) {
    static const Json empty = Json::array();
    const Json* m = Member(json, key);
    return m != nullptr && m->is_array() ? *m : empty;
}

// True for a member of any type, even null. It tells absent from zero, which Number alone cannot.
bool Has(const Json& json, const char* key) { return Member(json, key) != nullptr; }

// Integers come back as doubles too, exact up to 2^53. An infinity or NaN also gives the fallback,
// so the sums and formats downstream need no test of their own.
double Number(const Json& json, const char* key, double fallback = 0) {
    const Json* m = Member(json, key);
    if (m == nullptr || !m->is_number()) return fallback;
    const double value = m->get<double>();
    return std::isfinite(value) ? value : fallback;
}

// A missing text and an empty one look the same to callers, who test empty() to leave out a line.
std::string Text(const Json& json, const char* key) {
    const Json* m = Member(json, key);
    return m != nullptr && m->is_string() ? m->get<std::string>() : std::string();
}

// The fallback decides how silence is read: "held" is asked with true, so a summary that says
// nothing raises no warning, while an agent's "finished" is asked with false.
bool Flag(const Json& json, const char* key, bool fallback) {
    const Json* m = Member(json, key);
    return m != nullptr && m->is_boolean() ? m->get<bool>() : fallback;
}

// Converting a double outside the range of uint64_t is undefined, hence both bounds: 1.8e19 lies
// just below 2^64. NaN fails the comparisons and gives 0, as negatives do; a fraction is cut off,
// 1500.9 becoming 1500.
uint64_t Count(double value) { return value > 0 && value < 1.8e19 ? static_cast<uint64_t>(value) : 0; }

// Rounds where Count cuts: 2.7 gives "3". Counts are held as doubles here, and %.0f prints them
// without exponent or decimals.
std::string Whole(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

// Goes through Count, so a missing or negative latency is formatted as 0 ns.
std::string Latency(double ns) { return FormatLatencyUtf8(Count(ns)); }

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

// Clock offsets and start offsets carry their sign; durations do not.
std::string Milliseconds(double ns, bool sign = true) {
    // 1500000 ns gives "+1.500 ms", or "1.500 ms" without the sign.
    char text[32];
    std::snprintf(text, sizeof text, sign ? "%+.3f ms" : "%.3f ms", ns / 1e6);
    return text;
}

// [[upper bound ns, count], ...] sorted by bound, equal bounds added; entries of another shape left out.
std::vector<Bucket> Buckets(const Json& list) {
    // The map does both the sorting and the adding: [[200,1],[100,3],[100,2]] becomes {100,5},
    // {200,1}. SpectrumOf counts samples upwards through the buckets and depends on this order.
    std::map<uint64_t, uint64_t> byBound;
    if (list.is_array()) {
        for (const Json& entry : list) {
            if (!entry.is_array() || entry.size() != 2 || !entry[0].is_number() || !entry[1].is_number())
                continue;
            const double bound = entry[0].get<double>(), count = entry[1].get<double>();
            // The negated comparisons turn NaN away as well. A bound of 0 is kept, but a count of
            // 0 is not, and the upper limits keep the casts below within range.
            if (!(bound >= 0) || !(count > 0) || bound > 1.8e19 || count > 1.8e19) continue;
            byBound[static_cast<uint64_t>(bound)] += static_cast<uint64_t>(count);
        }
    }
    std::vector<Bucket> buckets;
    for (const auto& [bound, count] : byBound) buckets.push_back({bound, count});
    return buckets;
}

// "sweep" is the name ReadRunView gives to a sweep's document. An unknown or empty mode still gets
// a title, so the result is never null and can go straight into a std::string.
const char* ModeTitle(const std::string& mode) {
    if (mode == "async") return "asynchronous test";
    if (mode == "sync") return "synchronous test";
    if (mode == "bench") return "message codec benchmark";
    if (mode == "sweep") return "sweep of rates";
    return "unknown test";
}

// "k=v k=v" of an object's members.
std::string Pairs(const Json& object) {
    // Strings go in bare because dump() would put quotes around them: {"a":"x","b":3} gives "a=x
    // b=3".
    std::string out;
    if (!object.is_object()) return out;
    for (const auto& [key, value] : object.items())
        out += (out.empty() ? "" : " ") + key + "=" +
               (value.is_string() ? value.get<std::string>() : value.dump());
    return out;
}

// Lines appear in the order of the calls below.
void ReadIdentity(const Json& d, RunView* v) {
    auto add = [v](const char* label, const std::string& text) {
        // Leaves out a label with nothing to say, so the members below can be passed on without
        // testing each for presence.
        if (!text.empty()) v->identity.emplace_back(label, text);
    };
    add("file", v->name);
    std::string test = ModeTitle(v->mode);
    if (Has(d, "send_flag")) test += " (send_flag " + Whole(Number(d, "send_flag")) + ")";
    add("test", test);
    add("chain", Text(d, "chain"));
    add("host", Text(d, "host"));
    std::string module = Text(d, "module");
    // Version and build date belong to the service identifier, so they are shown only with it. The
    // colon is needed only when a module file was named before it.
    if (!Text(d, "module_service").empty())
        module += (module.empty() ? "" : ": ") + Text(d, "module_service") + " version " +
                  Whole(Number(d, "module_version")) + ", built " + Text(d, "module_built");
    add("module", module);
    add("started", Text(d, "start_utc"));
    add("ended", Text(d, "end_utc"));
    if (Has(d, "duration_s")) {
        const std::string stopped = Text(d, "stopped_by");
        // Running out its duration is the normal end and goes unsaid; any other reason, such as a
        // signal's name, is added in brackets.
        add("duration",
            Seconds(Number(d, "duration_s")) +
                (stopped.empty() || stopped == "duration" ? "" : " (stopped by " + stopped + ")"));
    }
    if (Number(d, "warmup_s") > 0) add("warm-up", "first " + Seconds(Number(d, "warmup_s")) + " left out");
    add("latency", v->latencyKind);
    const Json& rate = Object(d, "rate");
    if (Number(rate, "target_per_s") > 0)
        add("target rate", FormatPerSecond(Number(rate, "target_per_s")) + " over " +
                               Whole(Number(rate, "senders")) + " senders");
    const Json& settings = Object(d, "settings");
    add("client settings", Pairs(Object(settings, "args")));
    add("answering service", Pairs(Object(settings, "answer")));
    if (Has(d, "merged_from")) add("merged from", Whole(Number(d, "merged_from")) + " summaries");
}

// Unlike the identity lines, these are added even when the member is missing, and then read 0. The
// mode decides which apply: a benchmark has cycles instead of answers, and a sweep gets its own
// lines later from ReadSweep.
void ReadFigures(const Json& d, RunView* v) {
    auto add = [v](const char* label, const std::string& text) { v->figures.emplace_back(label, text); };
    const bool bench = v->mode == "bench";
    if (bench) {
        const Json& b = Object(d, "bench");
        add("cycles/s", FormatPerSecond(Number(b, "cycles_per_s")));
        add("threads reported",
            Whole(Number(b, "threads_reported")) + " of " + Whole(Number(b, "threads_configured")));
    } else if (v->mode != "sweep") {
        add("requests answered", Whole(Number(d, "answered")));
        add("answers/s", FormatPerSecond(Number(d, "answers_per_s")));
    }
    if (v->paced) {
        add("achieved rate", FormatPerSecond(v->achieved) + (v->held ? " (held)" : " (NOT held)"));
    }
    const Json& latency = Object(d, "latency_ns");
    // Without samples the percentiles would all read as a latency of 0, so the block is left out.
    if (!bench && Number(latency, "samples") > 0) {
        for (const auto& [key, label] :
             std::vector<std::pair<const char*, const char*>>{{"p50", "latency p50"},
                                                              {"p90", "latency p90"},
                                                              {"p99", "latency p99"},
                                                              {"p99_9", "latency p99.9"},
                                                              {"max", "latency max"}})
            add(label, Latency(Number(latency, key)));
        add("latency samples", Whole(Number(latency, "samples")));
    }
    // Goes by the samples alone, whatever the mode: without service times there is nothing to
    // show.
    const Json& service = Object(d, "service_time_ns");
    if (Number(service, "samples") > 0) {
        add("service time p50", Latency(Number(service, "p50")));
        add("service time p99", Latency(Number(service, "p99")));
        add("service time max", Latency(Number(service, "max")));
    }
    if (v->mode != "sweep") {
        add("refused puts", Whole(Number(d, "refused_puts")));
        add("refused forwards", Whole(Number(d, "refused_forwards")));
        add("timed out", Whole(Number(d, "timed_out")));
        add("errors", Whole(Number(d, "errors")));
        add("live messages", Whole(Number(d, "live_messages")));
    }
}

void ReadWarnings(const Json& d, RunView* v) {
    // Each warning carries the view's name, so it can still be told which run it is about when
    // warnings of several runs stand in one list.
    auto warn = [v](const std::string& text) { v->warnings.push_back(v->name + ": " + text); };
    for (const Json& missed : List(d, "thresholds_missed"))
        if (missed.is_string()) warn("threshold missed: " + missed.get<std::string>());
    if (v->paced && !v->held) {
        char text[160];
        // The strings behind the c_str() calls are temporaries that live until the end of this
        // statement, long enough for snprintf. The percentage is the document's own, not worked
        // out again from the two rates.
        std::snprintf(text, sizeof text,
                      "the target rate was not held: %s started of %s asked (%.1f%% below)",
                      FormatPerSecond(v->achieved).c_str(), FormatPerSecond(v->target).c_str(),
                      Number(Object(d, "rate"), "below_target_pct"));
        warn(text);
    }
    const std::string stopped = Text(d, "stopped_by");
    if (!stopped.empty() && stopped != "duration") warn("stopped by " + stopped + " before its end");
    // Only counts above 0 warn. That also keeps quiet a threads_left of -1, which in RunSummary
    // means that the number is not known.
    for (const auto& [key, what] :
         std::vector<std::pair<const char*, const char*>>{{"live_messages", "messages left alive"},
                                                          {"live_packers", "record packers not released"},
                                                          {"threads_left", "threads left running"}})
        if (Number(d, key) > 0) warn(Whole(Number(d, key)) + " " + what);
    // The total is read, not added up from the parts: a module line that only tells of a refusal
    // already counted must not count twice (see RunSummary::Errors).
    if (Number(d, "errors") > 0)
        warn(Whole(Number(d, "errors")) + " errors: " + Whole(Number(d, "refused_puts")) + " refused puts, " +
             Whole(Number(d, "refused_forwards")) + " refused forwards, " + Whole(Number(d, "timed_out")) +
             " timed out, " + Whole(Number(d, "module_error_lines")) + " module error lines");
    const Json& nats = Object(d, "nats");
    if (Flag(nats, "lost", false)) warn("the NATS connection closed for good");
    if (Number(nats, "reconnects") > 0)
        warn("NATS: " + Whole(Number(nats, "reconnects")) + " reconnects after " +
             Whole(Number(nats, "disconnects")) + " disconnects");
    for (const Json& m : List(Object(d, "conduct"), "missing"))
        warn("agent " + Text(m, "name") + " did not finish: " + Text(m, "problem"));
    if (v->mode == "bench") {
        const Json& b = Object(d, "bench");
        // Only an explicit false warns; a summary without the member is taken to have seen the
        // lines.
        if (!Flag(b, "lines_seen", true)) warn("the module's lines were not seen: no cycles known");
        if (Number(b, "threads_reported") < Number(b, "threads_configured"))
            warn(Whole(Number(b, "threads_reported")) + " of " + Whole(Number(b, "threads_configured")) +
                 " benchmark threads reported");
    }
}

void ReadSeries(const Json& d, RunView* v) {
    // -1 marks a run that was not paced, as ViewSecond::target has it; 0 would read as a target of
    // no requests.
    const double constantTarget = v->paced ? v->target : -1;
    for (const Json& r : List(d, "series")) {
        if (!r.is_object()) continue;
        ViewSecond s;
        s.t = Number(r, "t_s");
        s.seconds = Number(r, "seconds");
        s.warmup = Flag(r, "warmup", false);
        // A benchmark's record holds a count, so it is divided by the record's own length: 5000
        // cycles in 0.5 s are 10000 a second. A length of 0 gives 0 instead of a division by zero.
        // Answers come as a rate already.
        s.perSecond = v->mode == "bench" ? (s.seconds > 0 ? Number(r, "cycles") / s.seconds : 0)
                                         : Number(r, "answers_per_s");
        // A record's own target goes first, since in a staged run it can differ from second to
        // second; the run's constant target fills in where there is none.
        s.target = Number(r, "target_per_s", constantTarget);
        s.p99Ns = Number(r, "p99_ns");
        s.serviceP99Ns = Number(r, "service_p99_ns");
        v->series.push_back(s);
    }
}

// Does nothing for a run without stages. Otherwise each stage gives a table row, a labelled start
// time and, if it fell short, a warning.
void ReadStages(const Json& d, RunView* v) {
    const Json& stages = List(d, "stages");
    if (stages.empty()) return;
    ViewTable t{"Stages of " + v->name,
                {"stage", "from", "duration", "target", "started", "achieved", "held", "latency p50",
                 "latency p99", "service p99"},
                {}};
    for (const Json& s : stages) {
        if (!s.is_object()) continue;
        const double from = Number(s, "from_per_s"), to = Number(s, "to_per_s");
        // A steady stage shows one rate, a ramp both its ends.
        const std::string target =
            from == to ? FormatPerSecond(from) : FormatPerSecond(from) + " to " + FormatPerSecond(to);
        const Json& latency = Object(s, "latency_ns");
        const Json& service = Object(s, "service_time_ns");
        t.rows.push_back({Whole(Number(s, "index")), Seconds(Number(s, "start_s")),
                          Seconds(Number(s, "duration_s")), target, Whole(Number(s, "started")),
                          FormatPerSecond(Number(s, "achieved_per_s")), Flag(s, "held", true) ? "yes" : "NO",
                          Latency(Number(latency, "p50")), Latency(Number(latency, "p99")),
                          Latency(Number(service, "p99"))});
        v->stageStarts.emplace_back(Number(s, "start_s"), "stage " + Whole(Number(s, "index")));
        // Warned of stage by stage because the run's own verdict can hide it: a staged run is
        // judged against the mean of its rates, so it may count as held while one stage did not.
        if (!Flag(s, "held", true))
            v->warnings.push_back(v->name + ": stage " + Whole(Number(s, "index")) +
                                  " did not hold its rate");
    }
    v->tables.push_back(std::move(t));
}

// Keeps each step twice: as numbers in v->sweep and as formatted texts in the table. Runs after
// ReadFigures, so its figures follow the ones added there.
void ReadSweep(const Json& d, RunView* v) {
    const Json& sweep = Object(d, "sweep");
    if (sweep.empty()) return;
    v->sweepBoundNs = Number(sweep, "bound_p99_ns");
    v->sweepKnee = Number(sweep, "knee_per_s");
    ViewTable t{
        "Steps of " + v->name, {"target", "achieved", "held", "p99", "service p99", "within bound"}, {}};
    for (const Json& s : List(sweep, "steps")) {
        if (!s.is_object()) continue;
        SweepPoint step{Number(s, "target_per_s"), Number(s, "achieved_per_s"),
                       Number(s, "p99_ns"),       Number(s, "service_p99_ns"),
                       Flag(s, "held", true),     Flag(s, "within_bound", true)};
        v->sweep.push_back(step);
        t.rows.push_back({FormatPerSecond(step.target), FormatPerSecond(step.achieved),
                          step.held ? "yes" : "NO", Latency(step.p99Ns), Latency(step.serviceP99Ns),
                          step.withinBound ? "yes" : "no"});
    }
    // Counts the steps taken over, without entries that are not objects.
    v->figures.emplace_back("steps", std::to_string(v->sweep.size()));
    // A bound of 0 stands for none given and is not shown, while a knee of 0 is a result worth
    // telling: "none found".
    if (v->sweepBoundNs > 0) v->figures.emplace_back("p99 bound", Latency(v->sweepBoundNs));
    v->figures.emplace_back("knee", v->sweepKnee > 0 ? FormatPerSecond(v->sweepKnee) : "none found");
    v->tables.push_back(std::move(t));
}

// One row for each serve that answered over NATS; a run without that list gets no table.
void ReadHosts(const Json& d, RunView* v) {
    const Json& hosts = List(Object(d, "nats"), "hosts");
    if (hosts.empty()) return;
    ViewTable t{"Serves answering " + v->name,
                {"serve", "answers", "late", "refused", "round trip p50", "p99", "max"},
                {}};
    for (const Json& h : hosts) {
        const Json& latency = Object(h, "latency_ns");
        t.rows.push_back({Text(h, "name"), Whole(Number(h, "answered")), Whole(Number(h, "late")),
                          Whole(Number(h, "refused")), Latency(Number(latency, "p50")),
                          Latency(Number(latency, "p99")), Latency(Number(latency, "max"))});
    }
    v->tables.push_back(std::move(t));
}

// Handles two kinds of document. One with "agents" describes the whole conducted run and gives a
// table and figures; one without is a single agent's own summary, of which only the run's id and
// the agent's name are kept, to tie it to that run.
void ReadConduct(const Json& d, RunView* v) {
    const Json& conduct = Object(d, "conduct");
    if (conduct.empty()) return;
    if (Has(conduct, "agents")) {
        v->conductRunId = Text(conduct, "run_id");
        ViewTable t{"Agents of " + v->name,
                    {"agent", "host", "finished", "status", "round trip", "clock offset", "start offset"},
                    {}};
        // Absent values must not pass for good ones: a missing status reads -1 instead of 0, and a
        // missing start offset "-" instead of +0.000 ms, which would claim a start exactly on
        // time.
        for (const Json& a : List(conduct, "agents"))
            t.rows.push_back({Text(a, "name"), Text(a, "host"), Flag(a, "finished", false) ? "yes" : "NO",
                              Whole(Number(a, "status", -1)), Milliseconds(Number(a, "round_trip_ns"), false),
                              Milliseconds(Number(a, "clock_offset_ns")),
                              Has(a, "start_offset_ns") ? Milliseconds(Number(a, "start_offset_ns")) : "-"});
        v->figures.emplace_back("agents finished", Whole(Number(conduct, "agents_finished")) + " of " +
                                                       Whole(Number(conduct, "agents_asked")));
        v->figures.emplace_back("start skew", Milliseconds(Number(conduct, "start_skew_ns"), false));
        v->tables.push_back(std::move(t));
    } else {
        v->agentOf = Text(conduct, "run_id");
        v->agentName = Text(Object(conduct, "agent"), "name");
    }
}

void ReadBenchThreads(const Json& d, RunView* v) {
    const Json& threads = List(Object(d, "bench"), "threads");
    if (threads.empty()) return;
    ViewTable t{
        "Benchmark threads of " + v->name, {"thread", "cycles", "interval", "reports", "cycles/s"}, {}};
    // The interval is in milliseconds and Seconds wants seconds: 2500 gives "2.50 s".
    for (const Json& th : threads)
        t.rows.push_back({Whole(Number(th, "thread")), Whole(Number(th, "cycles")),
                          Seconds(Number(th, "interval_ms") / 1e3), Whole(Number(th, "reports")),
                          FormatPerSecond(Number(th, "cycles_per_s"))});
    v->tables.push_back(std::move(t));
}

}  // namespace

// For 50000 samples log10 is about 4.7, so the scale ends at 4 + 1 = 5. None or one sample gives
// 1, which also keeps log10 away from 0.
double SpectrumEnd(uint64_t samples) {
    return samples > 1 ? std::floor(std::log10(static_cast<double>(samples))) + 1 : 1;
}

// Worked through for {100 ns, 90 samples}, {200 ns, 10 samples} and maxX 3: the first level runs
// from 0 to -log10(1 - 0.9) = 1, the second from 1 to 3, giving the corners (0,100), (1,100),
// (1,200), (3,200). The buckets must come sorted by bound, as Buckets returns them, because the
// percentiles are summed up along the way.
Spectrum SpectrumOf(const std::vector<Bucket>& buckets, double maxX) {
    Spectrum s;
    for (const Bucket& b : buckets) s.samples += b.count;
    // Returning here avoids dividing by a total of 0; the spectrum then has no corners.
    if (s.samples == 0) return s;
    s.resolvedX = std::log10(static_cast<double>(s.samples));
    const double total = static_cast<double>(s.samples);
    uint64_t seen = 0;
    for (size_t i = 0; i < buckets.size(); ++i) {
        // The share of samples below this bucket, before its own are added. It stays under 1, so
        // the logarithm is finite; after the last bucket the share is 1 and the formula would give
        // infinity, which is why that end is set to maxX.
        const double from = -std::log10(1 - static_cast<double>(seen) / total);
        seen += buckets[i].count;
        // The last bucket holds the maximum: its level runs to the end of the scale.
        const double to = i + 1 == buckets.size() ? maxX : -std::log10(1 - static_cast<double>(seen) / total);
        const double ns = static_cast<double>(buckets[i].upper_ns);
        s.corners.emplace_back(from, ns);
        // Only ends are clamped. With maxX from SpectrumEnd of at least this many samples, the
        // starts lie below it anyway, as none goes past resolvedX.
        s.corners.emplace_back(std::min(to, maxX), ns);
    }
    return s;
}

// The reasons set here leave out the file's name; ReadSummaryFiles puts the path in front.
bool ShowableSummary(const Json& document, std::string* why) {
    if (!document.is_object()) {
        *why = "not a JSON object";
        return false;
    }
    const std::string format = Text(document, "format");
    // A run summary is checked member by member, as merge checks it, before anything is drawn.
    if (format == kRunSummaryFormat) return CheckSummary(document, "the summary", why);
    // A sweep's document is known by its steps alone. What they hold is not checked here, as
    // ReadSweep copes with missing or odd members.
    if (Object(document, "sweep").contains("steps")) return true;
    *why = format.empty() ? "not a run summary of this host's (no \"format\")"
                          : "not a run summary of this host's (format \"" + format + "\")";
    return false;
}

RunView ReadRunView(const Json& d, const std::string& name) {
    RunView v;
    v.name = name;
    // A "sweep" member outweighs whatever the document gives as its mode.
    v.mode = Has(d, "sweep") ? "sweep" : Text(d, "mode");
    v.latencyKind = Text(d, "latency_kind");
    // Latencies of different kinds do not compare, so the kind is part of the key:
    // "async|in-process lifetime". Benchmarks are compared by cycles and share one group.
    v.group = v.mode == "bench" ? "bench" : v.mode + "|" + v.latencyKind;
    v.groupTitle = std::string(ModeTitle(v.mode)) + (v.mode == "bench" || v.latencyKind.empty() ? "" : ", ") +
                   (v.mode == "bench" ? "" : v.latencyKind);
    const Json& rate = Object(d, "rate");
    v.target = Number(rate, "target_per_s");
    // There is no separate member for this: a target above 0 is what makes a run paced, as in
    // RateFigures::Paced.
    v.paced = v.target > 0;
    v.achieved = Number(rate, "achieved_per_s");
    v.held = Flag(rate, "held", true);
    v.warmupSeconds = Number(d, "warmup_s");
    v.p99Ns = Number(Object(d, "latency_ns"), "p99");
    v.serviceP99Ns = Number(Object(d, "service_time_ns"), "p99");
    v.latency = Buckets(List(Object(d, "histogram_ns"), "buckets"));
    v.service = Buckets(List(Object(d, "service_time_ns"), "buckets"));
    const double rateShown =
        v.mode == "bench" ? Number(Object(d, "bench"), "cycles_per_s") : Number(d, "answers_per_s");
    v.legend = name;
    if (v.mode != "sweep")
        v.legend += ": " + FormatRate(rateShown) + (v.mode == "bench" ? " cycles/s" : " answers/s");
    if (v.paced) v.legend += " at " + FormatPerSecond(v.target);
    // From here on the order matters: the fields above must be set, and figures, warnings and
    // tables stand in the view in the order these calls append them.
    ReadIdentity(d, &v);
    ReadFigures(d, &v);
    ReadWarnings(d, &v);
    ReadSeries(d, &v);
    ReadStages(d, &v);
    ReadSweep(d, &v);
    ReadConduct(d, &v);
    ReadHosts(d, &v);
    ReadBenchThreads(d, &v);
    return v;
}

// On success documents and names gain one entry for each path, in the order of the paths. Both are
// added to, not cleared. After a failure the documents read before it remain while no names were
// added, so the two must not be used together then.
bool ReadSummaryFiles(const std::vector<std::string>& paths, std::vector<Json>* documents,
                      std::vector<std::string>* names, std::string* error) {
    for (const std::string& path : paths) {
        Json document;
        if (!ReadJsonFile(path, &document, error)) return false;
        std::string why;
        if (!ShowableSummary(document, &why)) {
            *error = path + ": " + why;
            return false;
        }
        documents->push_back(std::move(document));
    }
    // A second pass, as a name can only be chosen once all paths are known. Each path also counts
    // itself, so more than 1 means a shared name: a/run.json and b/run.json keep their paths,
    // while c/other.json becomes other.json.
    for (const std::string& path : paths) {
        const std::string name = std::filesystem::path(path).filename().string();
        size_t same = 0;
        for (const std::string& other : paths)
            same += std::filesystem::path(other).filename().string() == name;
        names->push_back(same > 1 ? path : name);
    }
    return true;
}

}  // namespace plexa_host
