/*
 * Decides whether parsed JSON values are summaries whose counts can be added up. CheckSummary
 * takes one input: it finds out which of two kinds it is, requires the counts of that kind, then
 * walks the members and the histogram. CheckSummariesAgree takes the inputs together, compares the
 * kinds of their members with those of the first and adds up their histogram counts. Both stop at
 * the first problem and leave one reason in *error.
 */
#include "host/run/summary_check.h"

#include <cmath>
#include <cstring>

namespace plexa_host {

namespace {

constexpr char kRunFormat[] = "plexa-host summary 1";

bool EndsWith(const std::string& text, const char* end) {
    const size_t n = std::strlen(end);
    // The size test comes first, as the subtraction would wrap around for a text shorter than the
    // ending.
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// Worded to follow "is" in a message, as in "answered is a string, not a count".
const char* KindName(JsonValue::Type type) {
    switch (type) {
        case JsonValue::Type::Null:
            return "null";
        case JsonValue::Type::Bool:
            return "true or false";
        case JsonValue::Type::Number:
            return "a number";
        case JsonValue::Type::String:
            return "a string";
        case JsonValue::Type::Array:
            return "a list";
        case JsonValue::Type::Object:
            return "an object";
    }
    return "?";
}

// Infinity equals its own floor, so it has to be ruled out separately; NaN fails as well.
bool Whole(double value) { return std::isfinite(value) && std::floor(value) == value; }

// A number member by its name: the few that are not counts have rules of their own.
bool CheckNumber(const std::string& key, const std::string& path, double value, std::string* error) {
    // Times and rates may have a fraction: answers_per_s 812.375 passes here, -1 does not.
    if (key == "duration_s" || EndsWith(key, "_per_s")) {
        if (std::isfinite(value) && value >= 0) return true;
        *error = path + " is " + std::to_string(value) + ", not a time or rate of 0 or more";
        return false;
    }
    if (key == "send_flag") {
        // A flag may be negative, so only its size is limited, to 2^31 either way.
        if (Whole(value) && std::fabs(value) <= 2147483648.0) return true;
        *error = path + " is not a whole number";
        return false;
    }
    // "threads left" is -1 when the host could not count its threads.
    const double lowest = key == "threads_left" ? -1 : 0;
    // Both ends are allowed: 0 and 2^53 pass, 2.5 and -3 do not, and -1 passes for threads_left
    // alone.
    if (Whole(value) && value >= lowest && value <= kMostExactCount) return true;
    *error = path + " is " + std::to_string(value) + ", not a count (a whole number from " +
             (lowest < 0 ? "-1" : "0") + " to 2^53)";
    return false;
}

// Goes down into nested objects and builds the dotted path that the messages name, such as
// "latency_ns.p50". Strings, lists and other kinds are passed over, so the numbers inside a list
// are not looked at here.
bool CheckMembers(const JsonValue& object, const std::string& at, std::string* error) {
    for (const auto& [key, value] : object.Members()) {
        const std::string path = at.empty() ? key : at + "." + key;
        if (key == "histogram_ns" || key == "inputs") continue;  // read on their own
        if (value.IsNumber() && !CheckNumber(key, path, value.Number(), error)) return false;
        if (value.IsObject() && !CheckMembers(value, path, error)) return false;
    }
    return true;
}

// Adds up the bucket counts into *total. A summary without a histogram is accepted with a total of
// 0, but one that has a histogram must have a bucket list, which may be empty.
bool CheckHistogram(const JsonValue& summary, double* total, std::string* error) {
    *total = 0;
    const JsonValue* histogram = summary.Find("histogram_ns");
    if (histogram == nullptr) return true;
    const JsonValue* list = histogram->Find("buckets");
    if (list == nullptr || !list->IsArray()) {
        *error = "histogram_ns has no bucket list";
        return false;
    }
    for (const JsonValue& item : list->Items()) {
        const bool pair = item.IsArray() && item.Items().size() == 2 && item.Items()[0].IsNumber() &&
                          item.Items()[1].IsNumber();
        // -1 only fills the place when the item is no pair of numbers; the test below refuses such
        // an item before anything is added.
        const double bound = pair ? item.Items()[0].Number() : -1;
        const double count = pair ? item.Items()[1].Number() : -1;
        if (!pair || !Whole(bound) || bound < 0 || bound > kMostExactCount || !Whole(count) || count < 0 ||
            count > kMostExactCount) {
            *error = "histogram_ns: a bucket is not [upper bound, count] of whole numbers from 0 to 2^53";
            return false;
        }
        *total += count;
        // Tested after each bucket: 5e15 and 5e15 are fine one by one, but their sum of 1e16 is
        // beyond 2^53 (about 9.007e15).
        if (*total > kMostExactCount) {
            *error = "histogram_ns: the counts add up to more than 2^53";
            return false;
        }
    }
    return true;
}

// Looks only for presence and for a number; the range is left to CheckMembers. It returns nothing,
// so the caller has to clear *error before the call and look at it afterwards.
void RequireCounts(const JsonValue& summary, const std::vector<const char*>& keys, std::string* error) {
    for (const char* key : keys) {
        const JsonValue* value = summary.Find(key);
        if (value == nullptr) {
            *error = std::string("not a summary: it has no \"") + key + "\"";
            return;
        }
        if (!value->IsNumber()) {
            *error = std::string(key) + " is " + KindName(value->type()) + ", not a count";
            return;
        }
    }
}

}  // namespace

bool CheckSummary(const JsonValue& summary, std::string* error) {
    if (!summary.IsObject()) {
        *error = "not a summary (no JSON object)";
        return false;
    }
    const JsonValue* role = summary.Find("role");
    const JsonValue* format = summary.Find("format");
    error->clear();
    // Having a "role" at all settles the kind: any value but "serve" is refused, even when a valid
    // format stands beside it.
    if (role != nullptr) {
        if (!role->IsString() || role->String() != "serve") {
            *error = "not a summary: \"role\" is not \"serve\"";
            return false;
        }
        RequireCounts(summary, {"served", "registrations"}, error);
    } else {
        // Summaries written before the format was named carry their mode.
        const JsonValue* mode = summary.Find("mode");
        const bool named = format != nullptr && format->IsString() && format->String() == kRunFormat;
        // A format that is present but different is refused even if there is a mode; the mode
        // counts only when there is no format at all.
        if (!named && (format != nullptr || mode == nullptr || !mode->IsString())) {
            *error =
                std::string("not a summary: no \"format\": \"") + kRunFormat + "\", no \"role\": \"serve\"";
            return false;
        }
        RequireCounts(summary, {"answered", "refused_puts", "refused_forwards", "live_messages"}, error);
    }
    // Empty means that RequireCounts found every key it was given.
    if (!error->empty()) return false;
    double total = 0;
    // The sum is not needed for a single input; the call is made for its checks.
    return CheckMembers(summary, "", error) && CheckHistogram(summary, &total, error);
}

bool CheckSummariesAgree(const std::vector<JsonValue>& inputs, const std::vector<std::string>& names,
                         std::string* error) {
    // Falls back to the input's index when there are fewer names than inputs.
    auto nameOf = [&names](size_t i) { return i < names.size() ? names[i] : std::to_string(i); };
    double total = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        double own = 0;
        std::string reason;
        if (!CheckHistogram(inputs[i], &own, &reason)) {
            *error = nameOf(i) + ": " + reason;
            return false;
        }
        total += own;
        // Each input can be within the limit and the whole beyond it: 6e15 in each of two files
        // gives 1.2e16, and the second file is the one named.
        if (total > kMostExactCount) {
            *error = nameOf(i) + ": the histogram counts of the inputs add up to more than 2^53";
            return false;
        }
        // The first input has nothing to be compared with, but its histogram is already in the
        // total.
        if (i == 0) continue;
        // Members the first input has, with the same kind in this one; one level of nesting.
        for (const auto& [key, value] : inputs[0].Members()) {
            const JsonValue* other = inputs[i].Find(key);
            // A member that this input lacks is no disagreement.
            if (other == nullptr) continue;
            if (other->type() != value.type()) {
                *error = nameOf(i) + ": " + key + " is " + KindName(other->type()) + ", in " + nameOf(0) +
                         " " + KindName(value.type());
                return false;
            }
            // The outer kinds are equal by now, so the other value is an object too and can be
            // searched.
            if (!value.IsObject()) continue;
            for (const auto& [inner, innerValue] : value.Members()) {
                const JsonValue* otherInner = other->Find(inner);
                if (otherInner != nullptr && otherInner->type() != innerValue.type()) {
                    *error = nameOf(i) + ": " + key + "." + inner + " is " + KindName(otherInner->type()) +
                             ", in " + nameOf(0) + " " + KindName(innerValue.type());
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace plexa_host
