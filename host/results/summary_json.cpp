/*
 * Turns a RunSummary into JSON and back, and carries JSON to and from files. SummaryToJson writes
 * the latency and the service times both as finished percentiles and as buckets, and the readers
 * rebuild those histograms from the buckets alone. Members that depend on the kind of run, such as
 * the rate and the stages, are left out where they do not apply, and the readers take their
 * absence as the answer. The readers fill their target as they go and report failure at the end,
 * so after a false result the target may be partly filled.
 */
#include "host/results/summary_json.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/results/json_reader.h"
#include "host/results/output_paths.h"
#include "host/results/run_summary.h"
#include "host/text/input_file.h"

namespace plexa_host {

namespace {

// Durations and rates with three decimals, as people read them.
double Rounded(double value) {
    // JSON has no NaN or infinity, and the library would write null in their place, which is not a
    // number to the readers. Such a value becomes 0.
    if (!std::isfinite(value)) return 0;
    // 1.23456 is scaled to 1234.56, rounded to 1235 and comes out as 1.235.
    return std::round(value * 1000.0) / 1000.0;
}

// Starts as an object so that an empty list of pairs gives {} and not null, which is no object to
// the checker. Of two pairs with the same key the later one stays.
Json Pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    Json object = Json::object();
    for (const auto& [key, value] : pairs) object[key] = value;
    return object;
}

Json SeriesJson(const std::vector<SeriesRecord>& records) {
    // An explicit array, so that a run without records writes [] and not null.
    Json list = Json::array();
    for (const SeriesRecord& r : records) list.push_back(SeriesRecordJson(r));
    return list;
}

// The totals come from the module figures' own methods and not from the rounded rates of the
// threads, so the rounding of single threads does not add up in them.
Json BenchJson(const RunSummary& s) {
    const ModuleFigures& m = s.moduleFigures;
    Json threads = Json::array();
    // The library makes an object of a braced list whose items are all pairs that begin with a
    // text. A new item must keep that shape, or the whole entry turns into an array.
    for (const auto& [thread, figures] : m.bench)
        threads.push_back({{"thread", thread},
                           {"cycles", figures.cycles},
                           {"interval_ms", figures.intervalMs},
                           {"reports", figures.reports},
                           {"cycles_per_s", Rounded(figures.CyclesPerSecond())}});
    return {{"lines_seen", m.linesSeen},          {"threads_configured", s.benchThreadsConfigured},
            {"threads_reported", m.bench.size()}, {"reports_in_warmup", m.benchReportsInWarmup},
            {"cycles", m.CyclesTotal()},          {"cycles_per_s", Rounded(m.CyclesPerSecond())},
            {"threads", std::move(threads)}};
}

Json StagesJson(const std::vector<StageFigures>& stages) {
    Json list = Json::array();
    // A target of 1499.6 requests is written as 1500, since the member is a count. The figure must
    // not be negative: the cast to unsigned would wrap it into a huge number.
    for (const StageFigures& st : stages)
        list.push_back({{"index", st.index},
                        {"start_s", Rounded(st.startSeconds)},
                        {"duration_s", Rounded(st.seconds)},
                        {"from_per_s", Rounded(st.fromPerSecond)},
                        {"to_per_s", Rounded(st.toPerSecond)},
                        {"measured_s", Rounded(st.measuredSeconds)},
                        {"target_requests", static_cast<uint64_t>(std::llround(st.targetRequests))},
                        {"started", st.started},
                        {"achieved_per_s", Rounded(st.achievedPerSecond)},
                        {"held", st.held},
                        {"latency_ns", {{"p50", st.p50Ns}, {"p99", st.p99Ns}}},
                        {"service_time_ns", {{"p50", st.serviceP50Ns}, {"p99", st.serviceP99Ns}}}});
    return list;
}

}  // namespace

// ReadSeries takes this record apart again, so a member renamed here must be renamed there and in
// the checker's table too.
Json SeriesRecordJson(const SeriesRecord& r) {
    Json record = {{"t_s", Rounded(r.startSeconds)},
                   {"seconds", Rounded(r.seconds)},
                   {"warmup", r.warmup},
                   {"answers", r.answers},
                   {"answers_per_s", Rounded(r.answersPerSecond)},
                   {"p50_ns", r.p50Ns},
                   {"p99_ns", r.p99Ns},
                   {"max_ns", r.maxNs},
                   {"refused", r.refused},
                   {"timed_out", r.timedOut},
                   {"live_messages", r.liveMessages},
                   {"cycles", r.cycles}};
    // Left out of an unpaced record and not written as 0, because ReadSeries takes the presence of
    // started as the sign of a paced one.
    if (r.paced) {
        record["started"] = r.started;
        record["started_per_s"] = Rounded(r.startedPerSecond);
        record["service_p50_ns"] = r.serviceP50Ns;
        record["service_p99_ns"] = r.serviceP99Ns;
        record["service_max_ns"] = r.serviceMaxNs;
        record["target_per_s"] = Rounded(r.targetPerSecond);
    }
    // Comes last, so a side's value replaces a member of the same name written above. ReadSeries
    // does not read these back.
    for (const auto& [name, value] : r.side) record[name] = value;
    return record;
}

// In percent, from 0 to 100; PutLatency divides by 100 before it asks the histogram. The list is
// built at the first call and kept until the program ends, so the reference stays good.
const std::vector<double>& SpectrumPercentiles() {
    static const std::vector<double> spectrum = {0,    50,   75,    90,     95,      99,
                                                 99.5, 99.9, 99.99, 99.999, 99.9999, 100};
    return spectrum;
}

// Sets latency_ns, percentiles_ns and histogram_ns and leaves the other members of *summary alone.
// All three are set for an empty histogram as well, because SummaryFromJson asks for latency_ns
// and histogram_ns without testing for them.
void PutLatency(const CLatencyHistogram& h, Json* summary) {
    const CLatencyHistogram::Summary l = h.Summarize();
    (*summary)["latency_ns"] = {{"samples", l.count},
                                {"min", h.MinEstimate()},
                                {"mean", Rounded(h.MeanEstimate())},
                                {"p50", l.p50},
                                {"p90", l.p90},
                                {"p99", l.p99},
                                {"p99_9", l.p999},
                                {"max", l.max}};
    Json spectrum = Json::array();
    // Without samples there is no percentile to name, and the list stays []. Each entry begins
    // with a number, so the library makes an array of it, such as [99.9, 1200], and not an object.
    if (l.count != 0)
        for (double p : SpectrumPercentiles()) spectrum.push_back({p, h.Percentile(p / 100.0)});
    (*summary)["percentiles_ns"] = std::move(spectrum);
    Json buckets = Json::array();
    for (const auto& bucket : h.ExportBuckets()) {
        // Named by the bucket's highest value; none lies above the maximum seen.
        uint64_t upper = LatencyBuckets::High(LatencyBuckets::Of(bucket.lowNs));
        // A bucket that reaches up to 1023 is named 1000 if the largest sample was 1000. That
        // value still lies inside the bucket, so ReadBuckets puts the count back where it came
        // from.
        if (upper > l.max) upper = l.max;
        buckets.push_back({upper, bucket.count});
    }
    (*summary)["histogram_ns"] = {{"bucket", "[upper bound in ns, count]"},
                                  {"resolution", 1.0 / LatencyBuckets::kSub},
                                  {"buckets", std::move(buckets)}};
}

// SummaryFromJson reads many of these members without asking whether they are there, so a member
// dropped here can make the summary unreadable to it.
Json SummaryToJson(const RunSummary& s) {
    Json j;
    j["format"] = kRunSummaryFormat;
    j["mode"] = s.mode;
    j["send_flag"] = s.sendFlag;
    j["chain"] = s.chain;
    j["module"] = s.module;
    j["module_service"] = s.moduleService;
    j["module_version"] = s.moduleVersion;
    j["module_built"] = s.moduleBuilt;
    j["host"] = s.hostName;
    j["start_utc"] = s.startUtc;
    j["end_utc"] = s.endUtc;
    j["settings"] = {{"args", Pairs(s.args)}, {"answer", Pairs(s.answerSettings)}};
    j["stopped_by"] = s.stoppedBy;
    j["duration_s"] = Rounded(s.durationSeconds);
    j["warmup_s"] = Rounded(s.warmupSeconds);
    j["answered_in_warmup"] = s.answeredInWarmup;
    j["answered"] = s.answered;
    j["answers_per_s"] = Rounded(s.answersPerSecond);
    j["latency_kind"] = s.latencyKind;
    PutLatency(s.latency, &j);
    // An unpaced run gets neither a rate nor service times, and ReadPacing then leaves both in
    // their empty state.
    if (s.rate.Paced()) {
        j["rate"] = {{"target_per_s", Rounded(s.rate.target)},
                     {"senders", s.rate.senders},
                     {"started", s.rate.started},
                     {"measured_s", Rounded(s.rate.seconds)},
                     {"achieved_per_s", Rounded(s.rate.achieved)},
                     {"below_target_pct", Rounded(s.rate.BelowTargetPercent())},
                     {"held", s.rate.held}};
        const CLatencyHistogram::Summary service = s.serviceTime.Summarize();
        // With its buckets, as the latency's, so that merge adds up the runs' service times.
        Json buckets = Json::array();
        // Names each bucket by its upper bound, cut to the maximum, just as PutLatency does,
        // because ReadBuckets reads both lists.
        for (const auto& bucket : s.serviceTime.ExportBuckets())
            buckets.push_back({std::min(LatencyBuckets::High(LatencyBuckets::Of(bucket.lowNs)), service.max),
                               bucket.count});
        j["service_time_ns"] = {{"samples", service.count},     {"p50", service.p50},    {"p90", service.p90},
                                {"p99", service.p99},           {"p99_9", service.p999}, {"max", service.max},
                                {"buckets", std::move(buckets)}};
        // Must follow the assignment of the whole rate object above, which would wipe it out.
        if (s.rate.staged) j["rate"]["staged"] = true;
    }
    if (!s.stages.empty()) j["stages"] = StagesJson(s.stages);
    // The mode decides here, not whether there are figures: a bench run in which no thread
    // reported still gets the object, with an empty list of threads.
    if (s.mode == "bench") j["bench"] = BenchJson(s);
    j["refused_puts"] = s.refusedPuts;
    j["refused_forwards"] = s.refusedForwards;
    j["timed_out"] = s.timedOut;
    j["module_error_lines"] = s.moduleFigures.errorLines;
    j["refusal_error_lines"] = s.refusalErrorLines;
    j["errors"] = s.Errors();
    j["thresholds_missed"] = s.missedThresholds;
    j["series"] = SeriesJson(s.series);
    j["live_messages"] = s.liveMessages;
    j["live_packers"] = s.livePackers;
    j["bodies_not_kept"] = s.bodiesNotKept;
    // These are set after most of the run's own members, so a key that repeats one of those
    // replaces it. threads_left is set later and wins over such a key.
    for (const auto& [key, value] : s.extraJson) {
        // A side's member (the bridge's figures) arrives as JSON text of its own making, read as every other.
        Json parsed;
        std::string problem;
        // Text that parses goes in as the value it describes, so {"published": 3} under nats
        // becomes an object the checker can look into. Text that does not parse is kept as a plain
        // text and the problem is dropped, so a side's unreadable figures do not cost the run its
        // summary.
        j[key] = ParseJsonText(value, key, &parsed, &problem) ? std::move(parsed) : Json(value);
    }
    j["threads_left"] = s.threadsLeft;
    return j;
}

namespace {

// The checker works out the same two limits for itself. They must stay alike, or a number could
// pass the check and be refused on reading.
constexpr double kMostNumber = static_cast<double>(kMostJsonCount);
constexpr int64_t kMostSigned = static_cast<int64_t>(kMostJsonCount);

// A histogram's "buckets" ([upper bound ns, count], ...) into *histogram.
void ReadBuckets(JsonList buckets, CLatencyHistogram* histogram) {
    // Emptied first, since RecordMany adds to what is there.
    histogram->Clear();
    for (size_t i = 0; i < buckets.Size(); ++i) {
        JsonList bucket = buckets.List(i);
        uint64_t upper = 0, count = 0;
        // A pair is recorded only once both its numbers were read; a bad one is skipped here and
        // shows when the caller tests Ok(). [1000, 5] goes in as five samples of 1000 ns, so
        // samples come back at the named bound of their bucket and not at their exact values.
        if (bucket.Items(2, 2) && bucket.Count(0, &upper) && bucket.Count(1, &count))
            histogram->RecordMany(upper, count);
    }
}

// The member where it is there, as the reader's kind; *out as it was where it is not.
double NumberIf(JsonMembers& m, const char* key, double otherwise = 0) {
    // An absent member returns otherwise and is no error. One that is there with a wrong type or
    // range still is, and is noted in m.
    double value = otherwise;
    if (m.Has(key)) m.Number(key, &value, 0, kMostNumber);
    return value;
}

// A result of 0 can mean an absent member or a true 0. A caller that must tell them apart asks Has
// first, as ReadSeries does for started.
uint64_t CountIf(JsonMembers& m, const char* key) {
    uint64_t value = 0;
    if (m.Has(key)) m.Count(key, &value);
    return value;
}

void ReadSeries(JsonMembers& m, std::vector<SeriesRecord>* series) {
    // Cleared before the member is looked for, so a summary without a series gives an empty list
    // and not the caller's old one.
    series->clear();
    if (!m.Has("series")) return;
    JsonList list = m.List("series");
    for (size_t i = 0; i < list.Size(); ++i) {
        JsonMembers item = list.Object(i);
        // Reading ends at an entry that cannot be used; the records taken before it stay in the
        // list.
        if (!item.Ok()) return;
        SeriesRecord r;
        r.startSeconds = NumberIf(item, "t_s");
        r.seconds = NumberIf(item, "seconds");
        if (item.Has("warmup")) item.Flag("warmup", &r.warmup);
        r.answers = CountIf(item, "answers");
        r.answersPerSecond = NumberIf(item, "answers_per_s");
        r.p50Ns = CountIf(item, "p50_ns");
        r.p99Ns = CountIf(item, "p99_ns");
        r.maxNs = CountIf(item, "max_ns");
        r.refused = CountIf(item, "refused");
        r.timedOut = CountIf(item, "timed_out");
        if (item.Has("live_messages"))
            item.Whole("live_messages", &r.liveMessages, -kMostSigned, kMostSigned);
        r.cycles = CountIf(item, "cycles");
        // A paced record in which nothing was started still has the member, with 0, so its
        // presence is asked for and not its value.
        r.paced = item.Has("started");
        if (r.paced) {
            r.started = CountIf(item, "started");
            r.startedPerSecond = NumberIf(item, "started_per_s");
            r.serviceP50Ns = CountIf(item, "service_p50_ns");
            r.serviceP99Ns = CountIf(item, "service_p99_ns");
            r.serviceMaxNs = CountIf(item, "service_max_ns");
            r.targetPerSecond = NumberIf(item, "target_per_s");
        }
        series->push_back(std::move(r));
    }
}

void ReadPacing(JsonMembers& m, RunSummary* s) {
    // What this function fills is reset first, so an s used before does not keep the rate, service
    // times or stages of another summary when this one has none.
    s->rate = RateFigures();
    s->serviceTime.Clear();
    s->stages.clear();
    if (m.Has("rate")) {
        JsonMembers rate = m.Object("rate");
        RateFigures& r = s->rate;
        int64_t senders = 0;
        rate.Number("target_per_s", &r.target, 0, kMostNumber);
        // Read as 64 bits and narrowed only after the range was checked, so the cast cannot change
        // the number.
        if (rate.Whole("senders", &senders, 0, INT32_MAX)) r.senders = static_cast<int32_t>(senders);
        rate.Count("started", &r.started);
        rate.Number("measured_s", &r.seconds, 0, kMostNumber);
        rate.Number("achieved_per_s", &r.achieved, 0, kMostNumber);
        rate.Flag("held", &r.held);
        if (rate.Has("staged")) rate.Flag("staged", &r.staged);
    }
    // Only the buckets are taken: the rebuilt histogram yields the percentiles anew.
    if (m.Has("service_time_ns")) ReadBuckets(m.Object("service_time_ns").List("buckets"), &s->serviceTime);
    if (!m.Has("stages")) return;
    JsonList stages = m.List("stages");
    for (size_t i = 0; i < stages.Size(); ++i) {
        JsonMembers entry = stages.Object(i);
        StageFigures st;
        int64_t index = 0;
        uint64_t target = 0;
        if (entry.Whole("index", &index, 0, INT32_MAX)) st.index = static_cast<int32_t>(index);
        entry.Number("start_s", &st.startSeconds, 0, kMostNumber);
        entry.Number("duration_s", &st.seconds, 0, kMostNumber);
        entry.Number("from_per_s", &st.fromPerSecond, 0, kMostNumber);
        entry.Number("to_per_s", &st.toPerSecond, 0, kMostNumber);
        entry.Number("measured_s", &st.measuredSeconds, 0, kMostNumber);
        entry.Count("target_requests", &target);
        entry.Count("started", &st.started);
        entry.Number("achieved_per_s", &st.achievedPerSecond, 0, kMostNumber);
        entry.Flag("held", &st.held);
        JsonMembers latency = entry.Object("latency_ns");
        latency.Count("p50", &st.p50Ns);
        latency.Count("p99", &st.p99Ns);
        JsonMembers service = entry.Object("service_time_ns");
        service.Count("p50", &st.serviceP50Ns);
        service.Count("p99", &st.serviceP99Ns);
        // The target was rounded when it was written, so 1499.6 comes back as 1500.0.
        st.targetRequests = static_cast<double>(target);
        // Tested before the push, so a stage with a bad member is not added, while the stages
        // before it stay.
        if (!entry.Ok()) return;
        s->stages.push_back(st);
    }
}

}  // namespace

// Takes only a run's format: a serve's summary, which CheckSummary accepts, is refused here. The
// settings, the bench figures and the members that came from extraJson are not read back into *s.
bool SummaryFromJson(const Json& j, RunSummary* s, std::string* error) {
    JsonMembers m(j, "summary");
    std::string format;
    // Refusing does not end the function; the reads below still run and the result comes from Ok()
    // at the end. The format is compared only if it could be read, so a missing one is not refused
    // a second time.
    if (m.Text("format", &format) && format != kRunSummaryFormat)
        m.Refuse("format", std::string("expected \"") + kRunSummaryFormat + "\", found another");
    int64_t whole = 0;
    m.Text("mode", &s->mode);
    // whole is shared by several reads and used only right after one that returned true, so a
    // failed read cannot pass on the number of an earlier member. 2147483648 is refused here, as
    // it does not fit int32_t.
    if (m.Whole("send_flag", &whole, 0, INT32_MAX)) s->sendFlag = static_cast<int32_t>(whole);
    m.Text("chain", &s->chain);
    m.Text("module", &s->module);
    m.Text("module_service", &s->moduleService);
    if (m.Whole("module_version", &whole, INT32_MIN, INT32_MAX))
        s->moduleVersion = static_cast<int32_t>(whole);
    m.Text("module_built", &s->moduleBuilt);
    m.Text("host", &s->hostName);
    m.Text("start_utc", &s->startUtc);
    m.Text("end_utc", &s->endUtc);
    m.Text("stopped_by", &s->stoppedBy);
    m.Number("duration_s", &s->durationSeconds, 0, kMostNumber);
    m.Number("warmup_s", &s->warmupSeconds, 0, kMostNumber);
    m.Count("answered_in_warmup", &s->answeredInWarmup);
    m.Count("answered", &s->answered);
    m.Number("answers_per_s", &s->answersPerSecond, 0, kMostNumber);
    m.Text("latency_kind", &s->latencyKind);
    m.Count("refused_puts", &s->refusedPuts);
    m.Count("refused_forwards", &s->refusedForwards);
    m.Count("timed_out", &s->timedOut);
    m.Count("module_error_lines", &s->moduleFigures.errorLines);
    JsonList missed = m.List("thresholds_missed");
    // Sized before the loop, so that each read has a string of its own to write into.
    s->missedThresholds.assign(missed.Size(), std::string());
    for (size_t i = 0; i < missed.Size(); ++i) missed.Text(i, &s->missedThresholds[i]);
    m.Whole("live_messages", &s->liveMessages, -kMostSigned, kMostSigned);
    if (m.Whole("live_packers", &whole, INT32_MIN, INT32_MAX)) s->livePackers = static_cast<int32_t>(whole);
    if (m.Whole("threads_left", &whole, INT32_MIN, INT32_MAX)) s->threadsLeft = static_cast<int>(whole);
    // Summaries written before these members were there lack them.
    s->refusalErrorLines = CountIf(m, "refusal_error_lines");
    // An absent member leaves the value s came in with, where CountIf above would have set 0.
    if (m.Has("bodies_not_kept")) m.Whole("bodies_not_kept", &s->bodiesNotKept, -kMostSigned, kMostSigned);
    uint64_t max = 0;
    m.Object("latency_ns").Count("max", &max);
    ReadBuckets(m.Object("histogram_ns").List("buckets"), &s->latency);
    ReadSeries(m, &s->series);
    ReadPacing(m, s);
    if (m.Ok()) return true;
    *error = m.Error();
    return false;
}

// Gives no result of its own: an empty list can mean that there is no series or that its first
// entry could not be read. CheckSummary is what tells the two apart.
void SeriesFromJson(const Json& j, std::vector<SeriesRecord>* series) {
    JsonMembers m(j, "summary");
    ReadSeries(m, series);
}

// Touches only the rate, the service times and the stages of *s, and does not look at the format.
bool PacingFromJson(const Json& j, RunSummary* s, std::string* error) {
    JsonMembers m(j, "summary");
    ReadPacing(m, s);
    if (m.Ok()) return true;
    *error = m.Error();
    return false;
}

// Characters outside ASCII are written as they are. Bytes that are not valid UTF-8 are replaced;
// by default the library would throw, and one odd host name or setting would cost the whole text.
std::string JsonText(const Json& json) {
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool WriteJsonFile(const Json& json, const std::string& path, std::string* error) {
    return WriteOutputFile(path, JsonText(json), error);
}

bool WriteSummaryJson(const RunSummary& summary, const std::string& path, std::string* error) {
    return WriteJsonFile(SummaryToJson(summary), path, error);
}

// stopped is handed to both the reading and the parsing, since either can take long on a large
// file.
bool ReadJsonFile(const std::string& path, Json* json, std::string* error,
                  const std::function<bool()>& stopped) {
    std::string text;
    // The path is put in front of ReadInputFile's message here, whereas ParseJsonText is given the
    // path as the name of the place it reads.
    if (!ReadInputFile(path, &text, error, kMostInputBytes, stopped)) {
        *error = path + ": " + *error;
        return false;
    }
    return ParseJsonText(text, path, json, error, stopped);
}

}  // namespace plexa_host
