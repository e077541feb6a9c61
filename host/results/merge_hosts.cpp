/*
 * Merges the per-serve entries and the per-second rows of several summaries into one list each.
 * MergeHostLists groups the entries by serve name, then MergeOneHost combines each group: counts
 * are summed, and the percentiles come from the summed histogram buckets or, where an entry has
 * none, from the highest of the inputs'. MergePerSecondRows adds its rows position by position and
 * shares only Count with the rest. A refusal drops the whole result: the caller gets a null Json
 * and the reason in *error.
 */
#include "host/results/merge_hosts.h"

#include <algorithm>
#include <map>

#include "host/results/summary_merge.h"

namespace plexa_host {

namespace {

constexpr char kLatencyFromHistograms[] = "histograms per serve, summed";
constexpr char kLatencyFromHighest[] =
    "the highest of the inputs' p50 and p99 (an input without histograms per serve)";

// A whole count (merge has refused negative ones before), 0 for anything else.
uint64_t Count(const Json& value) { return value.is_number_integer() ? value.get<uint64_t>() : 0; }

// The entry's buckets by bound, added into *byBound; false when it has none.
bool AddBuckets(const Json& entry, std::map<uint64_t, uint64_t>* byBound, std::string* error) {
    auto histogram = entry.find("histogram_ns");
    // MergeOneHost takes false with an empty *error as "no histogram" and false with a text as a
    // refusal, so this return must leave *error alone.
    if (histogram == entry.end()) return false;
    std::vector<Bucket> buckets;
    if (!ReadHistogram(entry, "a \"hosts\" entry", &buckets, error)) return false;
    for (const Bucket& b : buckets) (*byBound)[b.upper_ns] += b.count;
    return true;
}

Json MergeOneHost(const std::string& name, const std::vector<const Json*>& entries, std::string* error) {
    Json merged = Json::object();
    merged["name"] = name;
    // Counts, in the members' first-seen order.
    for (const Json* e : entries) {
        for (const auto& [key, value] : e->items()) {
            if (key == "name" || key == "latency_ns" || key == "histogram_ns" || key == "latency_from")
                continue;
            if (!value.is_number()) {
                // What is not a number cannot be added: the first entry's value stays and later
                // ones are dropped.
                if (!merged.contains(key)) merged[key] = value;
                continue;
            }
            // A serve's longest silence is the longest any generator saw, with its start.
            if (key == "longest_silence_from_ms") continue;
            if (key == "longest_silence_ms") {
                // The start moves only together with a longer silence: 200 ms from 1000, then 500
                // ms from 3000, give 500 and 3000. On a tie the earlier entry's pair stays.
                if (!merged.contains(key) || Count(value) > Count(merged[key])) {
                    merged[key] = Count(value);
                    merged["longest_silence_from_ms"] = Count(e->value("longest_silence_from_ms", Json(0)));
                }
                continue;
            }
            // A key not merged yet starts from 0, so 5 and then 7 become 12.
            merged[key] = Count(merged.value(key, Json(0))) + Count(value);
        }
    }
    uint64_t samples = 0, maxNs = 0, p50 = 0, p99 = 0;
    bool anyLatency = false;
    bool allHistograms = true;
    // Joins equal bounds and keeps them ascending: {1000, 3} and {1000, 4} become {1000, 7}.
    std::map<uint64_t, uint64_t> byBound;
    for (const Json* e : entries) {
        if (auto l = e->find("latency_ns"); l != e->end() && l->is_object()) {
            anyLatency = true;
            samples += Count(l->value("samples", Json(0)));
            maxNs = std::max(maxNs, Count(l->value("max", Json(0))));
            // Percentiles cannot be added, so the highest is kept for the case without histograms:
            // 100 and 300 give 300.
            p50 = std::max(p50, Count(l->value("p50", Json(0))));
            p99 = std::max(p99, Count(l->value("p99", Json(0))));
        }
        std::string problem;
        if (!AddBuckets(*e, &byBound, &problem)) {
            if (!problem.empty()) {
                *error = problem + " (serve \"" + name + "\")";
                return Json();
            }
            // One entry without buckets is enough to give up the histograms: percentiles from the
            // others' buckets would leave its samples out.
            allHistograms = false;
        }
    }
    if (!anyLatency) return merged;
    Json list = Json::array();
    if (allHistograms) {
        std::vector<Bucket> bounds;
        for (const auto& [upper, count] : byBound) {
            bounds.push_back({upper, count});
            list.push_back({upper, count});
        }
        // A bucket's upper bound can lie above the largest sample seen, so the result is capped:
        // 1023 with a maxNs of 1000 is stored as 1000.
        p50 = std::min(BucketPercentile(bounds, 0.50), maxNs);
        p99 = std::min(BucketPercentile(bounds, 0.99), maxNs);
    }
    merged["latency_ns"] = {{"samples", samples}, {"p50", p50}, {"p99", p99}, {"max", maxNs}};
    if (allHistograms) merged["histogram_ns"] = {{"buckets", std::move(list)}};
    if (entries.size() > 1)
        merged["latency_from"] = allHistograms ? kLatencyFromHistograms : kLatencyFromHighest;
    return merged;
}

}  // namespace

Json MergeHostLists(const std::vector<const Json*>& lists, std::string* error) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<const Json*>> byName;
    for (const Json* list : lists) {
        for (const Json& entry : *list) {
            auto name = entry.find("name");
            if (!entry.is_object() || name == entry.end() || !name->is_string()) {
                *error = "a \"hosts\" entry has no name";
                return Json();
            }
            const std::string n = name->get<std::string>();
            // Asked before byName[n] creates the key. The map sorts by name, so only this vector
            // remembers the first-seen order.
            if (byName.find(n) == byName.end()) order.push_back(n);
            byName[n].push_back(&entry);
        }
    }
    Json merged = Json::array();
    for (const std::string& name : order) {
        Json one = MergeOneHost(name, byName[name], error);
        // *error is the sign of failure here, so it must be empty when MergeHostLists is called.
        if (!error->empty()) return Json();
        merged.push_back(std::move(one));
    }
    return merged;
}

// Inputs may differ in length and in columns, and a missing place counts as 0: [[1,2],[3]] and
// [[10],[20,5],[7]] give [[11,2],[23,5],[7]].
Json MergePerSecondRows(const std::vector<const Json*>& lists, std::string* error) {
    std::vector<std::vector<uint64_t>> sums;
    for (const Json* list : lists) {
        for (size_t second = 0; second < list->size(); ++second) {
            const Json& row = (*list)[second];
            if (!row.is_array()) {
                *error = "\"per_second\"[" + std::to_string(second) + "] is not a list of counts";
                return Json();
            }
            if (sums.size() <= second) sums.resize(second + 1);
            // Taken after the resize, which may move the rows and would leave an earlier reference
            // dangling.
            std::vector<uint64_t>& sum = sums[second];
            if (sum.size() < row.size()) sum.resize(row.size(), 0);
            for (size_t column = 0; column < row.size(); ++column) {
                if (!row[column].is_number_integer()) {
                    *error = "\"per_second\"[" + std::to_string(second) + "][" + std::to_string(column) +
                             "] is not a whole count";
                    return Json();
                }
                sum[column] += Count(row[column]);
            }
        }
    }
    Json merged = Json::array();
    for (const auto& sum : sums) merged.push_back(sum);
    return merged;
}

}  // namespace plexa_host
