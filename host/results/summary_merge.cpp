/*
 * Turns the JSON summaries of runs that overlapped in time into one summary, prints it and
 * optionally writes it to a file. RunMerge reads the inputs and hands them to MergeSummaries,
 * which has Refusal check them before a figure is combined. MergeObjects and MergeValues then walk
 * the documents by recursion and pick a rule from a member's key and JSON type, while latency,
 * rates, stages and series are left out of that walk and rebuilt by functions of their own.
 * Failure travels as text in *error, which must be empty on entry to the recursive part, since a
 * text there is read as a failure.
 */
#include "host/results/summary_merge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "host/results/json_reader.h"
#include "host/results/merge_hosts.h"
#include "host/results/run_summary.h"
#include "host/results/summary_check.h"
#include "host/text/console_lines.h"

namespace plexa_host {

namespace {

constexpr char kHistogram[] = "histogram_ns";
constexpr char kLatency[] = "latency_ns";
constexpr char kSpectrum[] = "percentiles_ns";
// What a conductor adds to an agent's summary (its clock and start): about
// that one run, with offsets that may be below 0; a merge of such
// summaries neither checks nor adds it.
constexpr char kConductMember[] = "conduct";

// Members computed again from the merged histogram or added by the merge.
bool Recomputed(const std::string& key) {
    // MergeObjects asks this at whatever depth it stands, so a nested member with one of these
    // names is left out of the general merge too, not just one at the top of the document.
    return key == kHistogram || key == kLatency || key == kSpectrum || key == "merged_from" ||
           key == "inputs" || key == "series" || key == "send_flags" || key == "rate" ||
           key == "service_time_ns" || key == "stages" || key == kConductMember;
}

// The size test comes first because text.size() - end.size() is unsigned and would wrap to a huge
// position for a text shorter than the ending.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Numbers that are no counts: durations, rates, means and ratios; they may
// have a fraction. The two that may be below 0 say "not known".
bool Fractional(const std::string& key) {
    // The endings decide by spelling: "answers_per_s" may have a fraction, while "p50_ns" ends in
    // "ns", not "_s", and so stays a whole count.
    return EndsWith(key, "_s") || EndsWith(key, "_pct") || key == "seconds" || key == "mean" ||
           key == "resolution";
}
bool MayBeNegative(const std::string& key) { return key == "threads_left" || key == "live_messages"; }

// How the numbers found under one key in several inputs become one: added, the largest, the first
// input's, or required to be equal.
enum class Rule { Sum, Max, First, Same };

// Sum is the fallback, so a new numeric member is added up unless it is named here or in
// Recomputed. Lengths of time take the maximum because the runs went on side by side: 10 s and 12
// s make a 12 s merge, not 22 s. A rate such as "answers_per_s" is no length of time and is added.
Rule RuleFor(const std::string& key) {
    if (key == "duration_s" || key == "warmup_s" || key == "seconds") return Rule::Max;
    if (key == "send_flag" || key == "t_s") return Rule::First;
    if (key == "module_version") return Rule::Same;
    return Rule::Sum;
}

// Every number in `value` is whole and not negative, except where its key
// says otherwise; false with the path of the first that is not.
bool CheckCounts(const Json& value, const std::string& key, const std::string& path, std::string* error) {
    // The key handed down is that of the nearest member, as it decides what the number may be,
    // while the path grows for the error text, as in "bench.cycles_per_s" or "series[3].answered".
    if (value.is_object()) {
        for (const auto& [k, v] : value.items()) {
            // Skipped at the top level alone, where path is still empty; a nested member of the
            // same name is checked like the rest.
            if (path.empty() && k == kConductMember) continue;
            if (!CheckCounts(v, k, path.empty() ? k : path + "." + k, error)) return false;
        }
        return true;
    }
    if (value.is_array()) {
        // The spectrum's pairs are [percentile, ns]; a percentile has a fraction.
        const bool spectrum = key == kSpectrum;
        for (size_t i = 0; i < value.size(); ++i) {
            const Json& item = value[i];
            // For a pair such as [99.9, 1200] just the 1200 is checked, with an empty key so that
            // it has to be whole and not negative. A pair without a second item counts as 0 and
            // passes.
            if (spectrum && item.is_array() && !item.empty() && item[0].is_number()) {
                if (!CheckCounts(Json(item.size() > 1 ? item[1] : Json(0)), "", path, error)) return false;
                continue;
            }
            // Items keep the array's own key, so the numbers in a list whose name ends in "_s" may
            // have fractions as well.
            if (!CheckCounts(item, key, path + "[" + std::to_string(i) + "]", error)) return false;
        }
        return true;
    }
    // Texts, booleans and null have no range to check.
    if (!value.is_number()) return true;
    // Unsigned is asked first because the library's is_number_integer() is true for unsigned
    // values too, and one of 2^63 or more read as int64_t would come out negative.
    const bool negative = value.is_number_unsigned()  ? false
                          : value.is_number_integer() ? value.get<int64_t>() < 0
                                                      : value.get<double>() < 0;
    if (negative && !MayBeNegative(key)) {
        *error = "\"" + path + "\" is negative (" + value.dump() + ")";
        return false;
    }
    // Past 2^53 a count no longer survives a reader that keeps numbers as doubles.
    if (value.is_number_unsigned() && value.get<uint64_t>() > (uint64_t{1} << 53)) {
        *error = "\"" + path + "\" is past 2^53 (" + value.dump() + ")";
        return false;
    }
    // A count written as 3.0 is a float to the parser but still whole, so it passes; 2.5 does not.
    // The bound is 2^53 again, for either sign.
    if (value.is_number_float() && !Fractional(key)) {
        const double v = value.get<double>();
        if (std::floor(v) != v || std::fabs(v) > 9007199254740992.0) {
            *error = "\"" + path + "\" is not a whole count (" + value.dump() + ")";
            return false;
        }
    }
    return true;
}

// Whether two values of the same key can be added: the same JSON type (all
// numbers count as one).
bool SameKind(const Json& a, const Json& b) {
    // The library stores 5, -5 and 0.5 as three different types, so comparing type() alone would
    // refuse a rate that happens to be whole in one input and not in another.
    if (a.is_number() && b.is_number()) return true;
    return a.type() == b.type();
}

// Declared ahead because MergeObjects and MergeValues call each other, one level of nesting at a
// time.
Json MergeValues(const std::string& key, const std::vector<const Json*>& values, std::string* error);

// Appends a member known to be new, without a search of those before (an
// object may have many members).
void Append(Json* object, const std::string& key, Json value) {
    // An ordered_json object is a vector of pairs underneath, and the qualified call reaches that
    // vector's own emplace_back. The caller must ensure that *object is already an object and that
    // the key is absent: a repeated key would be stored twice.
    object->get_ref<Json::object_t&>().Json::object_t::Container::emplace_back(key, std::move(value));
}

// {a:1, b:2} and {b:3, c:4} give {a:1, b:5, c:4}: a member that some inputs lack is merged from
// those that have it. On failure the object built so far is returned, so callers must look at
// *error before they use it.
Json MergeObjects(const std::vector<const Json*>& objects, std::string* error) {
    // Each member's values in the inputs' order, the members in their first-seen order, in one pass.
    std::vector<std::string> keys;
    // Holds pointers into the inputs, not copies, so the inputs must stay unchanged until the
    // merge returns.
    std::unordered_map<std::string, std::vector<const Json*>> values;
    for (const Json* o : objects) {
        // A record of another kind (a series item that is no object) adds nothing.
        if (!o->is_object()) continue;
        for (auto it = o->begin(); it != o->end(); ++it) {
            // try_emplace both finds and creates the list, and `added` is true just the first time
            // a key turns up. That keeps `keys` free of repeats, which Append below relies on.
            auto [at, added] = values.try_emplace(it.key());
            if (added) keys.push_back(it.key());
            at->second.push_back(&*it);
        }
    }
    Json merged = Json::object();
    for (const std::string& key : keys) {
        if (Recomputed(key)) continue;
        Json value = MergeValues(key, values[key], error);
        if (!error->empty()) return merged;
        Append(&merged, key, std::move(value));
    }
    return merged;
}

// Expects at least one value; MergeObjects creates a key's list together with its first entry.
// Once the loop has found them all of one kind, the type of the first decides the branch for all
// of them.
Json MergeValues(const std::string& key, const std::vector<const Json*>& values, std::string* error) {
    const Json* first = values.front();
    for (const Json* v : values) {
        if (!SameKind(*v, *first)) {
            *error = "\"" + key + "\" is " + v->type_name() + " in one input and " + first->type_name() +
                     " in another";
            return Json();
        }
    }
    if (first->is_number()) {
        const Rule rule = RuleFor(key);
        // True for signed and unsigned integers alike; a single float among the values sends the
        // whole set to the double branch at the end.
        const bool whole =
            std::all_of(values.begin(), values.end(), [](const Json* v) { return v->is_number_integer(); });
        if (rule == Rule::First) return *first;
        if (rule == Rule::Same) {
            for (const Json* v : values)
                if (*v != *first) {
                    *error = "\"" + key + "\" differs (" + first->dump() + " and " + v->dump() + ")";
                    return Json();
                }
            return *first;
        }
        // Unsigned values get their own branch to keep the full 64-bit range and to let the sum be
        // checked for overflow.
        const bool unsignedOnly =
            std::all_of(values.begin(), values.end(), [](const Json* v) { return v->is_number_unsigned(); });
        if (unsignedOnly) {
            uint64_t result = rule == Rule::Max ? first->get<uint64_t>() : 0;
            for (const Json* v : values) {
                const uint64_t add = v->get<uint64_t>();
                // Tested before the addition because an unsigned sum wraps silently. With result
                // at UINT64_MAX - 5 an add of 5 still fits and one of 6 is refused.
                if (rule == Rule::Sum && add > UINT64_MAX - result) {
                    *error = "\"" + key + "\": the sum of the inputs passes 2^64";
                    return Json();
                }
                result = rule == Rule::Max ? std::max(result, add) : result + add;
            }
            return result;
        }
        if (whole) {
            int64_t result = rule == Rule::Max ? first->get<int64_t>() : 0;
            for (const Json* v : values)
                result = rule == Rule::Max ? std::max(result, v->get<int64_t>()) : result + v->get<int64_t>();
            return result;
        }
        double result = rule == Rule::Max ? first->get<double>() : 0;
        for (const Json* v : values)
            result = rule == Rule::Max ? std::max(result, v->get<double>()) : result + v->get<double>();
        // Three decimals drop the residue of binary addition: 0.1 + 0.2 is stored as
        // 0.30000000000000004 and comes out as 0.3.
        return std::round(result * 1000.0) / 1000.0;
    }
    if (first->is_string()) {
        // The merged run spans from the earliest start to the latest end. Times are compared as
        // text, which gives the order in time as long as all are written in one fixed-width form
        // with the largest unit first.
        if (key == "start_utc" || key == "end_utc") {
            std::string pick = first->get<std::string>();
            for (const Json* v : values) {
                const std::string t = v->get<std::string>();
                pick = key == "start_utc" ? std::min(pick, t) : std::max(pick, t);
            }
            return pick;
        }
        // Differing texts are kept side by side in first-seen order and repeats dropped: "a", "b",
        // "a" become "a | b".
        std::vector<std::string> distinct;
        for (const Json* v : values) {
            const std::string t = v->get<std::string>();
            if (std::find(distinct.begin(), distinct.end(), t) == distinct.end()) distinct.push_back(t);
        }
        std::string joined;
        for (const auto& t : distinct) joined += (joined.empty() ? "" : " | ") + t;
        return joined;
    }
    if (first->is_object()) return MergeObjects(values, error);
    // The bridge's figures per serve and per second: added up, not listed one after the other.
    if (first->is_array() && key == "hosts") return MergeHostLists(values, error);
    if (first->is_array() && key == "per_second") return MergePerSecondRows(values, error);
    // One list has to describe the merged rows, so the inputs' lists must be equal in names and
    // order.
    if (first->is_array() && key == "per_second_columns") {
        for (const Json* v : values)
            if (*v != *first) {
                *error = "\"per_second_columns\" differ (" + first->dump() + " and " + v->dump() + ")";
                return Json();
            }
        return *first;
    }
    // Arrays without a rule of their own are joined in input order: [1, 2] and [3] give [1, 2, 3].
    if (first->is_array()) {
        Json all = Json::array();
        for (const Json* v : values)
            for (const Json& item : *v) all.push_back(item);
        return all;
    }
    // True as soon as one input says true.
    if (first->is_boolean()) {
        bool any = false;
        for (const Json* v : values) any = any || v->get<bool>();
        return any;
    }
    // For parsed JSON just null is left here, and SameKind has made sure the others are null too.
    return *first;
}

// The series, second by second: counts added, the per-second percentiles
// the highest of the inputs'.
Json MergeSeries(const std::vector<const Json*>& inputs, std::string* error) {
    // Records are matched by their place in the list, not by their "t_s"; the merged record takes
    // "t_s" from the first input that still has a record at that place.
    Json merged = Json::array();
    size_t longest = 0;
    for (const Json* in : inputs)
        if (auto s = in->find("series"); s != in->end() && s->is_array())
            longest = std::max(longest, s->size());
    // A shorter series stops contributing at its end. With 10 and 12 records the last two merged
    // ones come from the longer run alone.
    for (size_t i = 0; i < longest; ++i) {
        std::vector<const Json*> records;
        for (const Json* in : inputs)
            if (auto s = in->find("series"); s != in->end() && s->is_array() && i < s->size())
                records.push_back(&(*s)[i]);
        Json record = MergeObjects(records, error);
        if (!error->empty()) return merged;
        // MergeObjects has just added these up like counts, and a sum of percentiles means
        // nothing, so it is overwritten: 900 and 1200 had become 2100 and are now 1200.
        for (const char* key :
             {"p50_ns", "p99_ns", "max_ns", "service_p50_ns", "service_p99_ns", "service_max_ns"}) {
            // Without this test the assignment below would create the member in records where no
            // run had it.
            if (!record.contains(key)) continue;
            uint64_t highest = 0;
            for (const Json* r : records)
                if (auto v = r->find(key); v != r->end() && v->is_number_unsigned())
                    highest = std::max(highest, v->get<uint64_t>());
            record[key] = highest;
        }
        merged.push_back(std::move(record));
    }
    return merged;
}

// 1200 gives "1200" and 12.5 gives "12.500"; infinity and NaN give "0". The limit of 9.0e15 lies
// just under 2^53, up to which a double holds each whole number exactly.
std::string Whole(double value) {
    char text[64];
    if (std::isfinite(value) && std::floor(value) == value && std::fabs(value) < 9.0e15)
        std::snprintf(text, sizeof text, "%.0f", value);
    else if (std::isfinite(value))
        std::snprintf(text, sizeof text, "%.3f", value);
    else
        std::snprintf(text, sizeof text, "0");
    return text;
}

// A missing member and one that is no number both give 0, and find() on a value that is no object
// finds nothing, so the printing code can ask without testing first.
double NumberAt(const Json& json, const char* key) {
    auto found = json.find(key);
    return found != json.end() && found->is_number() ? found->get<double>() : 0.0;
}

// An absent member, one of another type and an empty text look the same to the caller; Refusal
// counts on that when it tests for missing times.
std::string TextAt(const Json& json, const char* key) {
    auto found = json.find(key);
    return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string KindName(const Json& value) {
    if (value.is_number()) return "a number";
    if (value.is_string()) return "a string";
    if (value.is_object()) return "an object";
    if (value.is_array()) return "an array";
    if (value.is_boolean()) return "a boolean";
    return "null";
}

// The first member that `b` has of another kind than `a`, said as a
// sentence about the two inputs; empty when there is none.
std::string KindMismatch(const Json& a, const Json& b, const std::string& path, const std::string& nameA,
                         const std::string& nameB) {
    // Ends the descent at anything but two objects, so the items of arrays are not compared here.
    // Differences among members that array items share are met later, by MergeValues.
    if (!a.is_object() || !b.is_object()) return {};
    // By name once, not by a search for each member of b.
    std::unordered_map<std::string, const Json*> members;
    for (auto it = a.begin(); it != a.end(); ++it) members.emplace(it.key(), &*it);
    for (auto it = b.begin(); it != b.end(); ++it) {
        const auto found = members.find(it.key());
        // A member just one side has is no conflict, since MergeObjects takes it from the inputs
        // that have it.
        if (found == members.end()) continue;
        const Json& other = *found->second;
        const Json& value = *it;
        const std::string at = path.empty() ? it.key() : path + "." + it.key();
        if (!SameKind(other, value))
            return "\"" + at + "\" is " + KindName(value) + " in " + nameB + " and " + KindName(other) +
                   " in " + nameA;
        const std::string inner = KindMismatch(other, value, at, nameA, nameB);
        if (!inner.empty()) return inner;
    }
    return {};
}

// The reasons an input cannot join the others, or an empty text.
std::string Refusal(const std::vector<Json>& inputs, const std::vector<std::string>& names) {
    // Falls back to the input's index when the caller gave fewer names than inputs.
    auto name = [&names](size_t i) { return i < names.size() ? names[i] : std::to_string(i); };
    std::string error;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Json& in = inputs[i];
        // Each documented member of its type and range first: what is read below meets no other.
        if (!CheckSummary(in, name(i), &error)) return error;
        const std::string format = TextAt(in, "format");
        if (!CheckCounts(in, "", "", &error)) return name(i) + ": " + error;
        // The first input is checked on its own and then serves as the measure for the rest.
        if (i == 0) continue;
        const Json& first = inputs[0];
        if (format != TextAt(first, "format"))
            return name(i) + ": format \"" + format + "\" cannot be merged with \"" +
                   TextAt(first, "format") + "\" of " + name(0);
        // Comparing with the first input is enough where values must be equal: if two inputs both
        // match it, they match each other.
        for (const char* key : {"mode", "latency_kind"}) {
            if (TextAt(in, key) != TextAt(first, key))
                return name(i) + ": " + key + " \"" + TextAt(in, key) + "\" cannot be merged with \"" +
                       TextAt(first, key) + "\" of " + name(0);
        }
        // Serves of one transport only; NATS's serve does not name its own.
        auto transport = [](const Json& summary) {
            const std::string named = TextAt(summary, "transport");
            return named.empty() ? std::string("nats") : named;
        };
        if (format == kServeSummaryFormat && transport(in) != transport(first))
            return name(i) + ": transport \"" + transport(in) + "\" cannot be merged with \"" +
                   transport(first) + "\" of " + name(0);
        // Finds a clash before the merge starts and names both inputs. A member the first input
        // lacks is not compared here; MergeValues still refuses it if two later inputs disagree on
        // its kind.
        const std::string mismatch = KindMismatch(first, in, "", name(0), name(i));
        if (!mismatch.empty()) return name(i) + ": " + mismatch;
        // Overlap has to be tested pair by pair. Runs of 10:00-10:03 and 10:05-10:09 both overlap
        // one of 10:00-10:10 but not each other, and their rates were never reached at the same
        // time.
        for (size_t j = 0; j < i; ++j) {
            // Compares the whole content, so a copy of a file under another name is caught, which
            // the path check in RunMerge cannot do.
            if (in == inputs[j]) return name(i) + ": the same run as " + name(j) + " (merged once only)";
            // Runs that are added up ran at the same time: each starts before the other ends.
            const std::string si = TextAt(in, "start_utc"), ei = TextAt(in, "end_utc");
            const std::string sj = TextAt(inputs[j], "start_utc"), ej = TextAt(inputs[j], "end_utc");
            if (si.empty() || ei.empty() || sj.empty() || ej.empty())
                return name(i) + ": no start_utc and end_utc, so the runs' overlap cannot be checked";
            // Strict comparisons: a run that starts at the very time another ends still counts as
            // overlapping.
            if (si > ej || sj > ei)
                return name(i) + ": ran " + si + " to " + ei + ", which does not overlap " + name(j) + " (" +
                       sj + " to " + ej + ")";
        }
    }
    return {};
}

}  // namespace

uint64_t BucketPercentile(const std::vector<Bucket>& buckets, double q) {
    uint64_t total = 0;
    for (const auto& b : buckets) total += b.count;
    if (total == 0) return 0;
    uint64_t rank = static_cast<uint64_t>(std::ceil(q * static_cast<double>(total)));
    // A q of 0 gives rank 0, which the first bucket would meet even with a count of 0; rank 1 asks
    // for the first real sample.
    if (rank == 0) rank = 1;
    uint64_t seen = 0;
    for (const auto& b : buckets) {
        seen += b.count;
        if (seen >= rank) return b.upper_ns;
    }
    // Reached when the rank exceeds the total, as with a q above 1. The total is not 0 here, so
    // there is a last bucket.
    return buckets.back().upper_ns;
}

// A summary without a histogram is a success with no buckets, so callers that need to tell the two
// apart look for the member themselves. On failure *buckets stays empty.
bool ReadHistogram(const Json& summary, const std::string& place, std::vector<Bucket>* buckets,
                   std::string* error) {
    buckets->clear();
    JsonMembers members(summary, place);
    // A summary that is already in error does not return here but goes on to the check after the
    // loop, which reports it.
    if (members.Ok() && !members.Has(kHistogram)) return true;
    JsonList list = members.Object(kHistogram).List("buckets");
    // The map sorts by bound and joins repeats: [200, 1], [100, 2], [200, 3] become 100 with 2 and
    // 200 with 4. BucketPercentile needs that order.
    std::map<uint64_t, uint64_t> byBound;
    for (size_t i = 0; i < list.Size(); ++i) {
        JsonList bucket = list.List(i);
        uint64_t upper = 0, count = 0;
        if (bucket.Items(2, 2) && bucket.Count(0, &upper) && bucket.Count(1, &count)) byBound[upper] += count;
    }
    if (!members.Ok()) {
        *error = members.Error();
        return false;
    }
    for (const auto& entry : byBound) buckets->push_back({entry.first, entry.second});
    return true;
}

// Runs at target rates, side by side: their targets, senders, requests and
// rates add up, the measured time is the longest, the rate was held when
// every run held it; their service times from the sum of their buckets.
void MergeRates(const std::vector<Json>& inputs, Json* merged) {
    double target = 0, achieved = 0, seconds = 0;
    uint64_t senders = 0, started = 0;
    bool held = true, any = false, staged = false;
    std::map<uint64_t, uint64_t> byBound;
    uint64_t maxNs = 0;
    const double most = static_cast<double>(kMostJsonCount);
    for (const Json& in : inputs) {
        // Checked by Refusal before: what is there has its type and range.
        JsonMembers m(in, "");
        // A run without a target rate is passed over and has no say in whether the rate was held.
        if (!m.Has("rate")) continue;
        any = true;
        JsonMembers rate = m.Object("rate");
        double value = 0;
        uint64_t count = 0;
        bool flag = false;
        if (rate.Has("target_per_s") && rate.Number("target_per_s", &value, 0, most)) target += value;
        if (rate.Has("achieved_per_s") && rate.Number("achieved_per_s", &value, 0, most)) achieved += value;
        if (rate.Has("measured_s") && rate.Number("measured_s", &value, 0, most))
            seconds = std::max(seconds, value);
        if (rate.Has("senders") && rate.Count("senders", &count)) senders += count;
        if (rate.Has("started") && rate.Count("started", &count)) started += count;
        // A "rate" that lacks "held" counts as not held, and once one run has failed it the result
        // stays false.
        held = held && rate.Has("held") && rate.Flag("held", &flag) && flag;
        staged = staged || (rate.Has("staged") && rate.Flag("staged", &flag) && flag);
        if (!m.Has("service_time_ns")) continue;
        JsonMembers service = m.Object("service_time_ns");
        if (service.Has("max") && service.Count("max", &count)) maxNs = std::max(maxNs, count);
        if (!service.Has("buckets")) continue;
        JsonList list = service.List("buckets");
        for (size_t i = 0; i < list.Size(); ++i) {
            JsonList bucket = list.List(i);
            uint64_t upper = 0;
            if (bucket.Items(2, 2) && bucket.Count(0, &upper) && bucket.Count(1, &count))
                byBound[upper] += count;
        }
    }
    // Without rates the merged summary stays as it is. The shortfall is worked out again from the
    // sums, not averaged: a target of 1000 with 950 achieved gives 1e5 * 0.05 = 5000, then 5.0
    // percent. A target of 0 or a rate at or above it gives 0, which also avoids dividing by zero.
    if (!any) return;
    (*merged)["rate"] = {
        {"target_per_s", target},
        {"senders", senders},
        {"started", started},
        {"measured_s", seconds},
        {"achieved_per_s", achieved},
        {"below_target_pct",
         target > 0 && achieved < target ? std::round(1e5 * (1 - achieved / target)) / 1e3 : 0.0},
        {"held", held}};
    if (staged) (*merged)["rate"]["staged"] = true;
    std::vector<Bucket> bounds;
    Json list = Json::array();
    uint64_t samples = 0;
    for (const auto& [upper, count] : byBound) {
        bounds.push_back({upper, count});
        // With two numbers in the braces the library makes an array [upper, count]; it would build
        // an object just from pairs that begin with a string.
        list.push_back({upper, count});
        samples += count;
    }
    // A bucket knows its upper bound alone, which may lie above the slowest request: with a bound
    // of 1023 and a maximum of 1000 the percentile is given as 1000.
    auto at = [&bounds, maxNs](double q) { return std::min(BucketPercentile(bounds, q), maxNs); };
    (*merged)["service_time_ns"] = {{"samples", samples},        {"p50", at(0.50)},    {"p90", at(0.90)},
                                    {"p99", at(0.99)},           {"p99_9", at(0.999)}, {"max", maxNs},
                                    {"buckets", std::move(list)}};
}

// Staged runs side by side, stage by stage: targets, requests and rates add
// up, the times are the longest, a stage was held when every run held it,
// its p50 and p99 the highest of the runs' (the stages keep no buckets).
void MergeStages(const std::vector<Json>& inputs, Json* merged) {
    Json stages = Json::array();
    // Stages are matched by their place in the list, and the loop ends at the first place no input
    // fills. With lists of 3 and 2 stages the third comes from one run alone, and the fourth pass
    // breaks off.
    for (size_t i = 0;; ++i) {
        bool any = false;
        double longest[3] = {0, 0, 0};  // start_s, duration_s, measured_s
        double summed[3] = {0, 0, 0};   // from_per_s, to_per_s, achieved_per_s
        uint64_t target = 0, started = 0, highest[4] = {0, 0, 0, 0};
        bool held = true;
        int64_t index = 0;
        for (const Json& in : inputs) {
            // Checked by Refusal before: what is there has its type and range.
            JsonMembers m(in, "");
            if (!m.Has("stages")) continue;
            JsonList list = m.List("stages");
            if (i >= list.Size()) continue;
            JsonMembers st = list.Object(i);
            if (!st.Ok()) continue;
            // The number is taken from the first input that has this stage and stays 0 when that
            // one gives none.
            if (!any && st.Has("index")) st.Whole("index", &index, 0, INT32_MAX);
            any = true;
            const char* const longestKeys[] = {"start_s", "duration_s", "measured_s"};
            const char* const summedKeys[] = {"from_per_s", "to_per_s", "achieved_per_s"};
            // The key lists and the two arrays go together by position, and the output further
            // down reads them by the same positions.
            for (int k = 0; k < 3; ++k) {
                longest[k] = std::max(longest[k], st.NumberOr(longestKeys[k], 0));
                summed[k] += st.NumberOr(summedKeys[k], 0);
            }
            target += st.CountOr("target_requests", 0);
            started += st.CountOr("started", 0);
            bool flag = false;
            held = held && st.Has("held") && st.Flag("held", &flag) && flag;
            // Steps by two: "latency_ns" fills highest[0] and [1] with p50 and p99,
            // "service_time_ns" fills [2] and [3].
            int part = 0;
            for (const char* key : {"latency_ns", "service_time_ns"}) {
                static const Json kNone = Json::object();
                JsonMembers figures = st.Has(key) ? st.Object(key) : JsonMembers(kNone, "");
                highest[part] = std::max(highest[part], figures.CountOr("p50", 0));
                highest[part + 1] = std::max(highest[part + 1], figures.CountOr("p99", 0));
                part += 2;
            }
        }
        if (!any) break;
        // Applied to the sums, where adding doubles leaves residue; the longest times are one
        // run's own value and go out unchanged.
        auto rounded = [](double value) { return std::round(value * 1000) / 1000; };
        stages.push_back({{"index", index},
                          {"start_s", longest[0]},
                          {"duration_s", longest[1]},
                          {"from_per_s", rounded(summed[0])},
                          {"to_per_s", rounded(summed[1])},
                          {"measured_s", longest[2]},
                          {"target_requests", target},
                          {"started", started},
                          {"achieved_per_s", rounded(summed[2])},
                          {"held", held},
                          {"latency_ns", {{"p50", highest[0]}, {"p99", highest[1]}}},
                          {"service_time_ns", {{"p50", highest[2]}, {"p99", highest[3]}}}});
    }
    if (!stages.empty()) (*merged)["stages"] = std::move(stages);
}

// *out is assigned at the very end, so a failed merge leaves it untouched. Refusal has to run
// first, because MergeRates and MergeStages do not report what their readers find wrong.
bool MergeSummaries(const std::vector<Json>& inputs, const std::vector<std::string>& names, Json* out,
                    std::string* error) {
    if (inputs.empty()) {
        *error = "nothing to merge";
        return false;
    }
    *error = Refusal(inputs, names);
    if (!error->empty()) return false;
    // Pointers into `inputs`, used by MergeObjects now and again by MergeSeries near the end.
    std::vector<const Json*> objects;
    for (const Json& in : inputs) objects.push_back(&in);
    Json merged = MergeObjects(objects, error);
    if (!error->empty()) return false;

    // The general merge keeps the first input's flag; this list has one entry per input, in the
    // order of "inputs", with 0 for an input that has none.
    if (merged.contains("send_flag")) {
        Json flags = Json::array();
        for (const Json& in : inputs) {
            JsonMembers m(in, "");
            uint64_t flag = 0;
            if (m.Has("send_flag")) m.Count("send_flag", &flag);
            flags.push_back(flag);
        }
        merged["send_flags"] = std::move(flags);
    }
    // The histograms, bound by bound, and the latency figures of their sum.
    bool anyHistogram = false;
    // The buckets are gathered twice: in `sum`, from which PutLatency makes the latency members,
    // and in `byBound`, which keeps the inputs' exact bounds for the percentiles and the bucket
    // list that replace its own.
    CLatencyHistogram sum;
    std::map<uint64_t, uint64_t> byBound;
    uint64_t maxNs = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::vector<Bucket> buckets;
        const std::string name = i < names.size() ? names[i] : std::to_string(i);
        if (!ReadHistogram(inputs[i], name, &buckets, error)) return false;
        anyHistogram = anyHistogram || inputs[i].contains(kHistogram);
        for (const auto& b : buckets) {
            // The single samples are gone, so a bucket's whole count is recorded at its upper
            // bound.
            sum.RecordMany(b.upper_ns, b.count);
            byBound[b.upper_ns] += b.count;
        }
        JsonMembers m(inputs[i], name);
        uint64_t max = 0;
        // The slowest sample can be known just from "latency_ns", since a bucket gives a bound and
        // not the value itself.
        if (m.Has(kLatency)) {
            JsonMembers latency = m.Object(kLatency);
            if (latency.Has("max") && latency.Count("max", &max)) maxNs = std::max(maxNs, max);
        }
    }
    if (anyHistogram) {
        // Must come before PutLatency and sum.Max(), so that both see the maximum the inputs state
        // and not merely the bound of the top bucket.
        sum.RefineMax(maxNs);
        Json latency;
        PutLatency(sum, &latency);
        // The percentiles and buckets by the inputs' own bounds, so that each merged
        // percentile is one of the bounds the runs measured, never between two of a bucket.
        std::vector<Bucket> bounds;
        Json list = Json::array();
        for (const auto& [upper, count] : byBound) {
            bounds.push_back({upper, count});
            list.push_back({upper, count});
        }
        const uint64_t max = sum.Max();
        // Capped as in MergeRates, so that no percentile exceeds the maximum printed beside it.
        auto at = [&bounds, max](double q) { return std::min(BucketPercentile(bounds, q), max); };
        Json& l = latency[kLatency];
        l["p50"] = at(0.50);
        l["p90"] = at(0.90);
        l["p99"] = at(0.99);
        l["p99_9"] = at(0.999);
        // The spectrum lists percents while BucketPercentile takes a fraction: 99.9 becomes 0.999.
        for (Json& point : latency[kSpectrum]) point[1] = at(point[0].get<double>() / 100.0);
        latency[kHistogram]["buckets"] = std::move(list);
        // In the order of the first input's members; what it lacks after them.
        std::unordered_map<std::string, const Json*> byName;
        // The map points into `merged` and `latency`; both must stay as they are until `ordered`
        // holds its copies.
        for (auto it = merged.begin(); it != merged.end(); ++it) byName.emplace(it.key(), &*it);
        for (const char* key : {kLatency, kSpectrum, kHistogram}) byName[key] = &latency[key];
        Json ordered = Json::object();
        std::unordered_set<std::string> placed;
        auto place = [&](const std::string& key) {
            const auto found = byName.find(key);
            // `placed` lets a key in once, although the three loops below offer many of them
            // again; Append itself would not notice a repeat.
            if (found != byName.end() && placed.insert(key).second) Append(&ordered, key, *found->second);
        };
        // General merging left the latency members out, so their place is taken from the first
        // input: if "latency_ns" stood third there, it comes before the members that followed it.
        for (auto it = inputs.front().begin(); it != inputs.front().end(); ++it) place(it.key());
        for (auto it = merged.begin(); it != merged.end(); ++it) place(it.key());
        for (const char* key : {kLatency, kSpectrum, kHistogram}) place(key);
        merged = std::move(ordered);
    }
    MergeRates(inputs, &merged);
    MergeStages(inputs, &merged);
    bool anySeries = false;
    for (const Json& in : inputs) anySeries = anySeries || in.contains("series");
    if (anySeries) {
        merged["series"] = MergeSeries(objects, error);
        if (!error->empty()) return false;
    }
    // An input that is itself a merge counts as one here, as its own "merged_from" and "inputs"
    // were left out by Recomputed.
    merged["merged_from"] = inputs.size();
    merged["inputs"] = names;
    *out = std::move(merged);
    return true;
}

void PrintMergedSummary(const Json& merged, const char* prefix) {
    // A value too long for the line goes on under itself, as in the run's own summary.
    const std::string under = prefix + std::string(19, ' ');
    // A label padded to 18 columns and a space make the 19 that `under` indents by, so wrapped
    // text lines up with the value above. A longer label pushes its value to the right.
    auto line = [&](const std::string& label, const std::string& value) {
        char head[160];
        std::snprintf(head, sizeof head, "%s%-18s ", prefix, label.c_str());
        std::fputs(WrapLines(head, under, value).c_str(), stdout);
    };
    auto rate = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.0f", value);
        return std::string(text);
    };
    // A serve's summary has its own short list and returns before the figures of a run.
    if (TextAt(merged, "format") == kServeSummaryFormat) {
        line("served", Whole(NumberAt(merged, "served")));
        line("served/s", rate(NumberAt(merged, "served_per_s")));
        line("registrations", Whole(NumberAt(merged, "registrations")));
        return;
    }
    line("test mode", TextAt(merged, "mode"));
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.2f s", NumberAt(merged, "duration_s"));
    line("duration", std::string(duration) + " (longest run)");
    line("requests answered", Whole(NumberAt(merged, "answered")));
    line("answers/s", rate(NumberAt(merged, "answers_per_s")) + " (sum of the runs' rates)");
    if (auto bench = merged.find("bench"); bench != merged.end() && bench->is_object())
        line("cycles/s", rate(NumberAt(*bench, "cycles_per_s")) + " (sum of the runs')");
    // The bridge's member, named after its transport.
    auto nats = merged.end();
    // The first of the three names found is used; with none of them the iterator ends up at end(),
    // which the next test rules out.
    for (const char* key : {"nats", "amqp", "mqtt"})
        if ((nats = merged.find(key)) != merged.end()) break;
    if (nats != merged.end() && nats->is_object()) {
        // These lines appear where the member exists, so a missing figure is not shown as 0.
        for (const char* key : {"timed_out", "late", "refused"})
            if (nats->contains(key)) line(key, Whole(NumberAt(*nats, key)));
        if (auto hosts = nats->find("hosts"); hosts != nats->end() && hosts->is_array()) {
            for (const Json& h : *hosts) {
                // value() below throws on anything but an object, so other items are passed over.
                // A host without "latency_ns" gets an empty object and shows a p99 of 0.
                if (!h.is_object()) continue;
                const Json latency = h.value("latency_ns", Json::object());
                line("serve " + TextAt(h, "name"),
                     Whole(NumberAt(h, "answered")) + " answers, " + Whole(NumberAt(h, "refused")) +
                         " refused; p99 " + FormatLatency(static_cast<uint64_t>(NumberAt(latency, "p99"))));
            }
        }
    }
    if (auto latency = merged.find(kLatency); latency != merged.end()) {
        for (const char* key : {"p50", "p90", "p99", "p99_9", "max"})
            line(std::string("latency ") + key,
                 FormatLatency(static_cast<uint64_t>(NumberAt(*latency, key))));
        line("latency samples", Whole(NumberAt(*latency, "samples")));
    }
    line("live messages", Whole(NumberAt(merged, "live_messages")));
}

// Returns 0 when done, 2 when an input is unreadable, named twice or refused or when a stop came,
// and 4 when the merge succeeded but its file could not be written.
int RunMerge(const MergeOptions& options) {
    // The callback is optional, so it is tested for being set before it is called. `stop` below
    // prints the text it returns and may be called just after `stopped` has said true.
    const auto stopped = [&options] { return options.stopRequest && options.stopRequest() != nullptr; };
    // A stop request ends the merge where it is: nothing is printed or written of a merge half done.
    const auto stop = [&options] {
        std::fprintf(stderr, "[merge] %s: stopped before the merge was done; nothing written\n",
                     options.stopRequest());
        return 2;
    };
    std::vector<Json> inputs;
    // Gets one entry per input, in step with options.inputs, so that an index here also finds the
    // path as the user typed it.
    std::vector<std::string> seen;
    for (const auto& path : options.inputs) {
        if (stopped()) return stop();
        std::error_code ec;
        // Resolves links and dots so that "a.json" and "./a.json" are seen as one file. It also
        // accepts a path that does not exist, which leaves that error to ReadJsonFile.
        const std::string canonical = std::filesystem::weakly_canonical(path, ec).string();
        for (size_t i = 0; i < seen.size(); ++i) {
            if (!ec && seen[i] == canonical) {
                std::fprintf(stderr, "[merge] %s: named twice (also as %s); each run is merged once\n",
                             path.c_str(), options.inputs[i].c_str());
                return 2;
            }
        }
        // When the path could not be resolved the text as given is stored, which keeps the two
        // lists in step.
        seen.push_back(ec ? path : canonical);
        Json value;
        std::string error;
        if (!ReadJsonFile(path, &value, &error, stopped)) {
            // The reader fails for a stop as it does for a bad file, so the callback is asked
            // again to tell which message fits.
            if (stopped())
                std::fprintf(stderr, "[merge] %s (%s came): the merge stopped; nothing written\n",
                             error.c_str(), options.stopRequest());
            else
                std::fprintf(stderr, "[merge] %s\n", error.c_str());
            return 2;
        }
        inputs.push_back(std::move(value));
    }
    Json merged;
    std::string error;
    // The paths serve as the inputs' names, so a refusal says which file it is about and "inputs"
    // in the result lists them.
    if (!MergeSummaries(inputs, options.inputs, &merged, &error)) {
        std::fprintf(stderr, "[merge] refused: %s\n", error.c_str());
        return 2;
    }
    // Last point at which a stop is heeded; from here on the result is printed and written in
    // full.
    if (stopped()) return stop();
    std::printf("[merge] %zu summaries\n", inputs.size());
    PrintMergedSummary(merged, "[merge] ");
    // Printed before it is written, so the figures are on the console even when the file fails.
    if (!options.json_file.empty() && !WriteJsonFile(merged, options.json_file, &error)) {
        std::fprintf(stderr, "[merge] %s\n", error.c_str());
        return 4;
    }
    return 0;
}

}  // namespace plexa_host
