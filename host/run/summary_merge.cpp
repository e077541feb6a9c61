/*
 * Merges parsed summaries into one JSON text and prints its main figures. RunMerge reads and
 * parses the files, and MergeSummaries refuses unsuitable inputs before anything is added.
 * MergeObjects and MergeValues then combine the members, calling each other to descend into nested
 * objects. The histogram and latency members stay out of that recursion, because percentiles have
 * to be worked out from the summed buckets. JsonText turns the result into text, which RunMerge
 * parses again for the figures it prints.
 */
#include "host/run/summary_merge.h"
#include "host/run/summary_check.h"
#include "host/text/input_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace plexa_host {

namespace {

constexpr char kHistogram[] = "histogram_ns";
constexpr char kLatency[] = "latency_ns";

// Whether `key` of a summary is a count that adds up; the few numbers that
// do not are handled by name.
enum class Rule { Sum, Max, SameOrMinusOne };

// Only the member's name counts, not how deeply it is nested. A name not listed here is summed, so
// a new number that does not add up needs a line of its own.
Rule RuleFor(const std::string& key) {
    if (key == "duration_s") return Rule::Max;
    if (key == "send_flag") return Rule::SameOrMinusOne;
    return Rule::Sum;
}

JsonValue MergeValues(const std::string& key, const std::vector<const JsonValue*>& values);

JsonValue MergeObjects(const std::vector<const JsonValue*>& objects) {
    // The union of the names: a member that only some inputs have is still merged, from those
    // inputs alone.
    std::set<std::string> keys;
    for (const JsonValue* o : objects) {
        for (const auto& member : o->Members()) keys.insert(member.first);
    }
    JsonValue merged = JsonValue::NewObject();
    for (const std::string& key : keys) {
        // MergeSummaries sets these four itself. Skipping them also drops the "merged_from" and
        // "inputs" of an input that is itself a merged summary.
        if (key == kHistogram || key == kLatency || key == "merged_from" || key == "inputs") continue;
        std::vector<const JsonValue*> values;
        // At least one object has the key, so MergeValues never gets an empty list and may call
        // front().
        for (const JsonValue* o : objects) {
            if (const JsonValue* v = o->Find(key)) values.push_back(v);
        }
        merged.MutableMembers()[key] = MergeValues(key, values);
    }
    return merged;
}

JsonValue MergeValues(const std::string& key, const std::vector<const JsonValue*>& values) {
    const JsonValue* first = values.front();
    bool sameType = std::all_of(values.begin(), values.end(),
                                [first](const JsonValue* v) { return v->type() == first->type(); });
    // Values of different types cannot be combined, so the first one stands. MergeSummaries calls
    // CheckSummariesAgree beforehand to refuse such inputs.
    if (!sameType) return *first;
    switch (first->type()) {
        case JsonValue::Type::Number: {
            Rule rule = RuleFor(key);
            // The maximum starts from a real value rather than 0; a sum has to start from 0
            // because the loop adds the first value too.
            double result = rule == Rule::Max ? first->Number() : 0;
            for (const JsonValue* v : values) {
                if (rule == Rule::Sum) result += v->Number();
                if (rule == Rule::Max) result = std::max(result, v->Number());
            }
            if (rule == Rule::SameOrMinusOne) {
                bool same = std::all_of(values.begin(), values.end(), [first](const JsonValue* v) {
                    return v->Number() == first->Number();
                });
                // Flags 1 and 1 give 1; flags 1 and 0 give -1.
                result = same ? first->Number() : -1;
            }
            return JsonValue::FromNumber(result);
        }
        case JsonValue::Type::String: {
            // A vector, not a set, so that the texts keep the order of the inputs: "b", "a", "b"
            // becomes "b | a".
            std::vector<std::string> distinct;
            for (const JsonValue* v : values) {
                if (std::find(distinct.begin(), distinct.end(), v->String()) == distinct.end())
                    distinct.push_back(v->String());
            }
            std::string joined;
            for (const auto& text : distinct) joined += (joined.empty() ? "" : " | ") + text;
            return JsonValue::FromString(joined);
        }
        case JsonValue::Type::Object:
            return MergeObjects(values);
        // Booleans, nulls and arrays are taken from the first value without comparing the others.
        default:
            return *first;
    }
}

// A whole number below 9.0e15 gets no fraction, so 1200 gives "1200"; other finite values get
// three decimals, so 12.5 gives "12.500". JSON has no infinity or NaN, so these become "0".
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

// The unit is chosen by size, with more decimals for larger units: 1500 gives "1.5 us" and 2500000
// gives "2.50 ms".
std::string FormatNs(uint64_t ns) {
    char text[32];
    if (ns < 1000)
        std::snprintf(text, sizeof text, "%llu ns", static_cast<unsigned long long>(ns));
    else if (ns < 1000000)
        std::snprintf(text, sizeof text, "%.1f us", ns / 1e3);
    else if (ns < 1000000000)
        std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    else
        std::snprintf(text, sizeof text, "%.2f s", ns / 1e9);
    return text;
}


}  // namespace

// With counts 3, 5, 2 at bounds 100, 200, 400 the total is 10. For q = 0.5 the rank is 5; the
// running count goes 3, 8, so the result is 200. For q = 0.99 the rank is ceil(9.9) = 10, which
// gives 400.
uint64_t BucketPercentile(const std::vector<Bucket>& buckets, double q) {
    uint64_t total = 0;
    for (const auto& b : buckets) total += b.count;
    // This also covers an empty list, so back() below has an element.
    if (total == 0) return 0;
    uint64_t rank = static_cast<uint64_t>(std::ceil(q * static_cast<double>(total)));
    // With q = 0 the rank would be 0, and a leading bucket with no samples would already satisfy
    // it.
    if (rank == 0) rank = 1;
    uint64_t seen = 0;
    for (const auto& b : buckets) {
        seen += b.count;
        if (seen >= rank) return b.upper_ns;
    }
    // Reached only when the rank exceeds the total, as with a q above 1.
    return buckets.back().upper_ns;
}

bool ReadHistogram(const JsonValue& summary, std::vector<Bucket>* buckets, std::string* error) {
    buckets->clear();
    const JsonValue* histogram = summary.Find(kHistogram);
    // A summary without a histogram is valid and yields no buckets. A caller that must tell it
    // from an empty histogram has to look for the member itself.
    if (histogram == nullptr) return true;
    const JsonValue* list = histogram->Find("buckets");
    if (list == nullptr || !list->IsArray()) {
        *error = std::string(kHistogram) + " has no bucket list";
        return false;
    }
    // The map both sorts and adds up: [100,2], [50,1], [100,3] becomes [50,1], [100,5]. *buckets
    // is filled only after the whole list has passed, so it stays empty on failure.
    std::map<uint64_t, uint64_t> byBound;
    for (const JsonValue& item : list->Items()) {
        // The size is tested before the elements are indexed, and negative numbers are refused
        // because the casts below go to an unsigned type.
        if (!item.IsArray() || item.Items().size() != 2 || !item.Items()[0].IsNumber() ||
            !item.Items()[1].IsNumber() || item.Items()[0].Number() < 0 || item.Items()[1].Number() < 0) {
            *error = std::string(kHistogram) + ": a bucket is not [upper bound, count]";
            return false;
        }
        byBound[static_cast<uint64_t>(item.Items()[0].Number())] +=
            static_cast<uint64_t>(item.Items()[1].Number());
    }
    for (const auto& entry : byBound) buckets->push_back({entry.first, entry.second});
    return true;
}

// `indent` is the column of the value's closing brace; its members stand two columns further in.
// The first line is not indented, since it follows a key or a bracket.
std::string JsonText(const JsonValue& value, int indent) {
    std::string pad(static_cast<size_t>(indent + 2), ' ');
    switch (value.type()) {
        case JsonValue::Type::Null:
            return "null";
        case JsonValue::Type::Bool:
            return value.Bool() ? "true" : "false";
        case JsonValue::Type::Number:
            return Whole(value.Number());
        case JsonValue::Type::String:
            return JsonQuote(value.String());
        case JsonValue::Type::Array: {
            std::string out = "[";
            // Array items stay on one line, which keeps the bucket pairs compact; the indent
            // matters only for objects among them.
            for (size_t i = 0; i < value.Items().size(); ++i)
                out += (i ? ", " : "") + JsonText(value.Items()[i], indent + 2);
            return out + "]";
        }
        case JsonValue::Type::Object: {
            if (value.Members().empty()) return "{}";
            std::string out = "{\n";
            size_t i = 0;
            for (const auto& member : value.Members()) {
                out += pad + JsonQuote(member.first) + ": " + JsonText(member.second, indent + 2);
                out += (++i < value.Members().size()) ? ",\n" : "\n";
            }
            return out + std::string(static_cast<size_t>(indent), ' ') + "}";
        }
    }
    return "null";
}

// *json is written only on success, as the last step.
bool MergeSummaries(const std::vector<JsonValue>& inputs, const std::vector<std::string>& names,
                    std::string* json, std::string* error) {
    if (inputs.empty()) {
        *error = "nothing to merge";
        return false;
    }
    // These point into `inputs`, which must stay unchanged while they are in use.
    std::vector<const JsonValue*> objects;
    std::string role;
    for (size_t i = 0; i < inputs.size(); ++i) {
        // An input without a name is called by its index. The conditional yields a temporary
        // string, which the reference keeps alive for this pass.
        const std::string& name = i < names.size() ? names[i] : std::to_string(i);
        if (!inputs[i].IsObject()) {
            *error = name + ": not a summary (no JSON object)";
            return false;
        }
        const JsonValue* r = inputs[i].Find("role");
        // A summary without "role" counts as "run", and the first input sets the role that the
        // others must match.
        std::string thisRole = r != nullptr ? r->String() : "run";
        if (i == 0) role = thisRole;
        if (thisRole != role) {
            *error = name + ": a " + thisRole + " summary cannot be merged with a " + role + " summary";
            return false;
        }
        if (!CheckSummary(inputs[i], error)) {
            *error = name + ": " + *error;
            return false;
        }
        objects.push_back(&inputs[i]);
    }
    if (!CheckSummariesAgree(inputs, names, error)) return false;
    JsonValue merged = MergeObjects(objects);

    // The histograms, bound by bound, and the percentiles of their sum.
    std::map<uint64_t, uint64_t> byBound;
    // Kept apart from the bucket count, since a histogram may be present and hold no buckets.
    bool anyHistogram = false;
    // Stays 0 when no input reports a maximum above 0.
    double maxNs = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::vector<Bucket> buckets;
        if (!ReadHistogram(inputs[i], &buckets, error)) {
            *error = (i < names.size() ? names[i] : std::to_string(i)) + ": " + *error;
            return false;
        }
        anyHistogram = anyHistogram || inputs[i].Find(kHistogram) != nullptr;
        for (const auto& b : buckets) byBound[b.upper_ns] += b.count;
        if (const JsonValue* latency = inputs[i].Find(kLatency)) {
            if (const JsonValue* m = latency->Find("max")) maxNs = std::max(maxNs, m->Number());
        }
    }
    // Without any histogram the result has no latency member either, even if the inputs had one:
    // percentiles of separate runs cannot be added up.
    if (anyHistogram) {
        std::vector<Bucket> sum;
        JsonValue list = JsonValue::NewArray();
        uint64_t samples = 0;
        for (const auto& entry : byBound) {
            // Buckets without samples are left out, so `sum` may end up empty; the percentiles are
            // then 0.
            if (entry.second == 0) continue;
            sum.push_back({entry.first, entry.second});
            samples += entry.second;
            JsonValue pair = JsonValue::NewArray();
            pair.MutableItems().push_back(JsonValue::FromNumber(static_cast<double>(entry.first)));
            pair.MutableItems().push_back(JsonValue::FromNumber(static_cast<double>(entry.second)));
            list.MutableItems().push_back(pair);
        }
        JsonValue histogram = JsonValue::NewObject();
        histogram.MutableMembers()["bucket"] = JsonValue::FromString("[upper bound in ns, count]");
        histogram.MutableMembers()["buckets"] = list;
        merged.MutableMembers()[kHistogram] = histogram;

        // A reported maximum is preferred to the last bucket's bound, which may lie above the
        // slowest sample.
        uint64_t max = maxNs > 0 ? static_cast<uint64_t>(maxNs) : BucketPercentile(sum, 1.0);
        JsonValue latency = JsonValue::NewObject();
        // No percentile may exceed the maximum: if p99 falls in the bucket with bound 200 and the
        // maximum is 180, p99 is written as 180.
        auto put = [&latency, max](const char* key, uint64_t value) {
            latency.MutableMembers()[key] = JsonValue::FromNumber(static_cast<double>(std::min(value, max)));
        };
        latency.MutableMembers()["samples"] = JsonValue::FromNumber(static_cast<double>(samples));
        put("p50", BucketPercentile(sum, 0.50));
        put("p90", BucketPercentile(sum, 0.90));
        put("p99", BucketPercentile(sum, 0.99));
        put("p99_9", BucketPercentile(sum, 0.999));
        // With no samples the maximum is 0, whatever the inputs reported.
        put("max", samples ? max : 0);
        merged.MutableMembers()[kLatency] = latency;
    }
    merged.MutableMembers()["merged_from"] = JsonValue::FromNumber(static_cast<double>(inputs.size()));
    JsonValue list = JsonValue::NewArray();
    for (const auto& name : names) list.MutableItems().push_back(JsonValue::FromString(name));
    merged.MutableMembers()["inputs"] = list;
    *json = JsonText(merged) + "\n";
    return true;
}

// The first file that cannot be read or parsed ends the merge before any figure is printed.
int RunMerge(const MergeOptions& options) {
    std::vector<JsonValue> inputs;
    for (const auto& path : options.inputs) {
        std::string text, error;
        if (!plexa_host::ReadInputFile(path, &text, &error)) {
            std::fprintf(stderr, "[merge] %s: %s\n", path.c_str(), error.c_str());
            return 2;
        }
        JsonValue value;
        if (!JsonValue::Parse(text, &value, &error)) {
            std::fprintf(stderr, "[merge] %s is not JSON: %s\n", path.c_str(), error.c_str());
            return 2;
        }
        // Kept in the order of options.inputs, because MergeSummaries pairs inputs and names by
        // index.
        inputs.push_back(std::move(value));
    }
    std::string json, error;
    if (!MergeSummaries(inputs, options.inputs, &json, &error)) {
        std::fprintf(stderr, "[merge] %s\n", error.c_str());
        return 2;
    }
    // The figures come from the finished text, so fractions are already rounded to the three
    // decimals that the JSON holds.
    JsonValue merged;
    JsonValue::Parse(json, &merged, &error);
    std::printf("[merge] %zu summaries\n", inputs.size());
    // A member the summary does not have is printed as 0.
    auto number = [&merged](const char* key) {
        const JsonValue* v = merged.Find(key);
        return v != nullptr ? v->Number() : 0.0;
    };
    // The presence of "role" decides here, not its text.
    const bool serve = merged.Find("role") != nullptr;
    if (serve) {
        std::printf("[merge] %-18s %s\n", "served", Whole(number("served")).c_str());
        std::printf("[merge] %-18s %.0f\n", "served/s", number("served_per_s"));
        std::printf("[merge] %-18s %s\n", "registrations", Whole(number("registrations")).c_str());
    } else {
        std::printf("[merge] %-18s %.2f s (longest run)\n", "duration", number("duration_s"));
        std::printf("[merge] %-18s %s\n", "requests answered", Whole(number("answered")).c_str());
        std::printf("[merge] %-18s %.0f (sum of the runs' rates)\n", "answers/s", number("answers_per_s"));
        if (const JsonValue* nats = merged.Find("nats")) {
            for (const char* key : {"timed_out", "late", "refused"}) {
                // Unlike the figures above, these get no line at all when the member is absent.
                if (const JsonValue* v = nats->Find(key))
                    std::printf("[merge] %-18s %s\n", key, Whole(v->Number()).c_str());
            }
        }
        if (const JsonValue* latency = merged.Find(kLatency)) {
            for (const char* key : {"p50", "p90", "p99", "p99_9", "max"}) {
                const JsonValue* v = latency->Find(key);
                std::printf("[merge] latency %-10s %s\n", key,
                            FormatNs(v ? static_cast<uint64_t>(v->Number()) : 0).c_str());
            }
            const JsonValue* samples = latency->Find("samples");
            std::printf("[merge] %-18s %s\n", "latency samples",
                        Whole(samples ? samples->Number() : 0).c_str());
        }
        std::printf("[merge] %-18s %s\n", "live messages", Whole(number("live_messages")).c_str());
    }
    if (!options.json_file.empty()) {
        std::ofstream file(options.json_file, std::ios::binary | std::ios::trunc);
        file << json;
        // Closing flushes what is still buffered, so a write error may show only now. The test
        // below also catches a file that could not be opened. The figures have already been
        // printed by then.
        file.close();
        if (!file) {
            std::fprintf(stderr, "[merge] cannot write %s\n", options.json_file.c_str());
            return 4;
        }
    }
    return 0;
}

}  // namespace plexa_host
