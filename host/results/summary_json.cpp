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
    if (!std::isfinite(value)) return 0;
    return std::round(value * 1000.0) / 1000.0;
}

Json Pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    Json object = Json::object();
    for (const auto& [key, value] : pairs) object[key] = value;
    return object;
}

Json SeriesJson(const std::vector<SeriesRecord>& records) {
    Json list = Json::array();
    for (const SeriesRecord& r : records) list.push_back(SeriesRecordJson(r));
    return list;
}

Json BenchJson(const RunSummary& s) {
    const ModuleFigures& m = s.moduleFigures;
    Json threads = Json::array();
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

// The member `key` of `json` as T; false with *error when it is missing or
// of another type.
template <typename T>
bool Take(const Json& json, const char* key, T* out, std::string* error) {
    auto found = json.find(key);
    if (found == json.end()) {
        *error = std::string("no \"") + key + "\"";
        return false;
    }
    try {
        *out = found->get<T>();
    } catch (const nlohmann::json::exception&) {
        *error = std::string("\"") + key + "\" is not of the expected type";
        return false;
    }
    return true;
}

Json StagesJson(const std::vector<StageFigures>& stages) {
    Json list = Json::array();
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
    if (r.paced) {
        record["started"] = r.started;
        record["started_per_s"] = Rounded(r.startedPerSecond);
        record["service_p50_ns"] = r.serviceP50Ns;
        record["service_p99_ns"] = r.serviceP99Ns;
        record["service_max_ns"] = r.serviceMaxNs;
        record["target_per_s"] = Rounded(r.targetPerSecond);
    }
    for (const auto& [name, value] : r.side) record[name] = value;
    return record;
}

const std::vector<double>& SpectrumPercentiles() {
    static const std::vector<double> spectrum = {0,    50,   75,    90,     95,      99,
                                                 99.5, 99.9, 99.99, 99.999, 99.9999, 100};
    return spectrum;
}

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
    if (l.count != 0)
        for (double p : SpectrumPercentiles()) spectrum.push_back({p, h.Percentile(p / 100.0)});
    (*summary)["percentiles_ns"] = std::move(spectrum);
    Json buckets = Json::array();
    for (const auto& bucket : h.ExportBuckets()) {
        // Named by the bucket's highest value; none lies above the maximum seen.
        uint64_t upper = LatencyBuckets::High(LatencyBuckets::Of(bucket.lowNs));
        if (upper > l.max) upper = l.max;
        buckets.push_back({upper, bucket.count});
    }
    (*summary)["histogram_ns"] = {{"bucket", "[upper bound in ns, count]"},
                                  {"resolution", 1.0 / LatencyBuckets::kSub},
                                  {"buckets", std::move(buckets)}};
}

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
        for (const auto& bucket : s.serviceTime.ExportBuckets())
            buckets.push_back({std::min(LatencyBuckets::High(LatencyBuckets::Of(bucket.lowNs)), service.max),
                               bucket.count});
        j["service_time_ns"] = {{"samples", service.count},     {"p50", service.p50},    {"p90", service.p90},
                                {"p99", service.p99},           {"p99_9", service.p999}, {"max", service.max},
                                {"buckets", std::move(buckets)}};
        if (s.rate.staged) j["rate"]["staged"] = true;
    }
    if (!s.stages.empty()) j["stages"] = StagesJson(s.stages);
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
    for (const auto& [key, value] : s.extraJson) {
        // A side's member arrives as JSON text of its own making.
        Json parsed = Json::parse(value, nullptr, false);
        j[key] = parsed.is_discarded() ? Json(value) : std::move(parsed);
    }
    j["threads_left"] = s.threadsLeft;
    return j;
}

bool SummaryFromJson(const Json& j, RunSummary* s, std::string* error) {
    if (!j.is_object()) {
        *error = "not a JSON object";
        return false;
    }
    std::string format;
    if (!Take(j, "format", &format, error)) return false;
    if (format != kRunSummaryFormat) {
        *error = "format \"" + format + "\" is not \"" + kRunSummaryFormat + "\"";
        return false;
    }
    bool ok =
        Take(j, "mode", &s->mode, error) && Take(j, "send_flag", &s->sendFlag, error) &&
        Take(j, "chain", &s->chain, error) && Take(j, "module", &s->module, error) &&
        Take(j, "module_service", &s->moduleService, error) &&
        Take(j, "module_version", &s->moduleVersion, error) &&
        Take(j, "module_built", &s->moduleBuilt, error) && Take(j, "host", &s->hostName, error) &&
        Take(j, "start_utc", &s->startUtc, error) && Take(j, "end_utc", &s->endUtc, error) &&
        Take(j, "stopped_by", &s->stoppedBy, error) && Take(j, "duration_s", &s->durationSeconds, error) &&
        Take(j, "warmup_s", &s->warmupSeconds, error) &&
        Take(j, "answered_in_warmup", &s->answeredInWarmup, error) &&
        Take(j, "answered", &s->answered, error) && Take(j, "answers_per_s", &s->answersPerSecond, error) &&
        Take(j, "latency_kind", &s->latencyKind, error) && Take(j, "refused_puts", &s->refusedPuts, error) &&
        Take(j, "refused_forwards", &s->refusedForwards, error) &&
        Take(j, "timed_out", &s->timedOut, error) &&
        Take(j, "module_error_lines", &s->moduleFigures.errorLines, error) &&
        Take(j, "thresholds_missed", &s->missedThresholds, error) &&
        Take(j, "live_messages", &s->liveMessages, error) &&
        Take(j, "live_packers", &s->livePackers, error) && Take(j, "threads_left", &s->threadsLeft, error);
    if (!ok) return false;
    // Summaries written before the member was there counted every line apart.
    s->refusalErrorLines = 0;
    if (j.contains("refusal_error_lines") && !Take(j, "refusal_error_lines", &s->refusalErrorLines, error))
        return false;
    // Summaries written before the count was kept lack it.
    if (j.contains("bodies_not_kept") && !Take(j, "bodies_not_kept", &s->bodiesNotKept, error)) return false;
    std::vector<std::pair<uint64_t, uint64_t>> buckets;
    uint64_t max = 0;
    if (!j.contains("histogram_ns") || !Take(j["histogram_ns"], "buckets", &buckets, error) ||
        !j.contains("latency_ns") || !Take(j["latency_ns"], "max", &max, error)) {
        if (error->empty()) *error = "no latency histogram";
        return false;
    }
    s->latency.Clear();
    for (const auto& [upper, count] : buckets) s->latency.RecordMany(upper, count);
    SeriesFromJson(j, &s->series);
    return PacingFromJson(j, s, error);
}

namespace {

// A member of a series record as a number; 0 when it is missing or no number.
double NumberIn(const Json& record, const char* key) {
    auto found = record.find(key);
    return found != record.end() && found->is_number() ? found->get<double>() : 0;
}

uint64_t CountIn(const Json& record, const char* key) {
    auto found = record.find(key);
    return found != record.end() && found->is_number_unsigned() ? found->get<uint64_t>() : 0;
}

}  // namespace

void SeriesFromJson(const Json& j, std::vector<SeriesRecord>* series) {
    series->clear();
    auto list = j.find("series");
    if (list == j.end() || !list->is_array()) return;
    for (const Json& item : *list) {
        if (!item.is_object()) continue;
        SeriesRecord r;
        r.startSeconds = NumberIn(item, "t_s");
        r.seconds = NumberIn(item, "seconds");
        r.warmup = item.contains("warmup") && item["warmup"].is_boolean() && item["warmup"].get<bool>();
        r.answers = CountIn(item, "answers");
        r.answersPerSecond = NumberIn(item, "answers_per_s");
        r.p50Ns = CountIn(item, "p50_ns");
        r.p99Ns = CountIn(item, "p99_ns");
        r.maxNs = CountIn(item, "max_ns");
        r.refused = CountIn(item, "refused");
        r.timedOut = CountIn(item, "timed_out");
        r.liveMessages = static_cast<int64_t>(NumberIn(item, "live_messages"));
        r.cycles = CountIn(item, "cycles");
        r.paced = item.contains("started");
        if (r.paced) {
            r.started = CountIn(item, "started");
            r.startedPerSecond = NumberIn(item, "started_per_s");
            r.serviceP50Ns = CountIn(item, "service_p50_ns");
            r.serviceP99Ns = CountIn(item, "service_p99_ns");
            r.serviceMaxNs = CountIn(item, "service_max_ns");
            r.targetPerSecond = NumberIn(item, "target_per_s");
        }
        series->push_back(std::move(r));
    }
}

bool PacingFromJson(const Json& j, RunSummary* s, std::string* error) {
    s->rate = RateFigures();
    s->serviceTime.Clear();
    s->stages.clear();
    if (auto rate = j.find("rate"); rate != j.end()) {
        RateFigures& r = s->rate;
        if (!rate->is_object() || !Take(*rate, "target_per_s", &r.target, error) ||
            !Take(*rate, "senders", &r.senders, error) || !Take(*rate, "started", &r.started, error) ||
            !Take(*rate, "measured_s", &r.seconds, error) ||
            !Take(*rate, "achieved_per_s", &r.achieved, error) || !Take(*rate, "held", &r.held, error)) {
            if (error->empty()) *error = "\"rate\" is not an object";
            *error = "rate: " + *error;
            return false;
        }
        r.staged =
            rate->contains("staged") && (*rate)["staged"].is_boolean() && (*rate)["staged"].get<bool>();
    }
    if (auto service = j.find("service_time_ns"); service != j.end()) {
        std::vector<std::pair<uint64_t, uint64_t>> buckets;
        if (!service->is_object() || !Take(*service, "buckets", &buckets, error)) {
            if (error->empty()) *error = "\"service_time_ns\" is not an object";
            return false;
        }
        for (const auto& [upper, count] : buckets) s->serviceTime.RecordMany(upper, count);
    }
    if (auto stages = j.find("stages"); stages != j.end()) {
        if (!stages->is_array()) {
            *error = "\"stages\" is not a list";
            return false;
        }
        for (const Json& entry : *stages) {
            StageFigures st;
            uint64_t target = 0;
            const Json none = Json::object();
            const Json& latency =
                entry.is_object() && entry.contains("latency_ns") ? entry["latency_ns"] : none;
            const Json& service =
                entry.is_object() && entry.contains("service_time_ns") ? entry["service_time_ns"] : none;
            if (!entry.is_object() || !Take(entry, "index", &st.index, error) ||
                !Take(entry, "start_s", &st.startSeconds, error) ||
                !Take(entry, "duration_s", &st.seconds, error) ||
                !Take(entry, "from_per_s", &st.fromPerSecond, error) ||
                !Take(entry, "to_per_s", &st.toPerSecond, error) ||
                !Take(entry, "measured_s", &st.measuredSeconds, error) ||
                !Take(entry, "target_requests", &target, error) ||
                !Take(entry, "started", &st.started, error) ||
                !Take(entry, "achieved_per_s", &st.achievedPerSecond, error) ||
                !Take(entry, "held", &st.held, error) || !Take(latency, "p50", &st.p50Ns, error) ||
                !Take(latency, "p99", &st.p99Ns, error) || !Take(service, "p50", &st.serviceP50Ns, error) ||
                !Take(service, "p99", &st.serviceP99Ns, error)) {
                if (error->empty()) *error = "not an object";
                *error = "a stage: " + *error;
                return false;
            }
            st.targetRequests = static_cast<double>(target);
            s->stages.push_back(st);
        }
    }
    return true;
}

std::string JsonText(const Json& json) {
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool WriteJsonFile(const Json& json, const std::string& path, std::string* error) {
    return WriteOutputFile(path, JsonText(json), error);
}

bool WriteSummaryJson(const RunSummary& summary, const std::string& path, std::string* error) {
    return WriteJsonFile(SummaryToJson(summary), path, error);
}

bool ReadJsonFile(const std::string& path, Json* json, std::string* error) {
    std::string text;
    if (!ReadInputFile(path, &text, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return ParseJsonText(text, path, json, error);
}

}  // namespace plexa_host
