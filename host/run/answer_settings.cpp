/*
 * Turns key and value strings into the answering service's options, and options back into a line
 * for people. Reading is driven by one table that holds each integer setting's key, range and way
 * of storing it; the name is handled apart because it is text. The same table supplies the list of
 * known keys and the limits quoted in error messages, so a new integer setting needs just a new
 * row to be read. The description is written by hand and has to be extended separately.
 */
#include "host/run/answer_settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plexa_host {

namespace {

// Host settings are ours, so they are read strictly: a typo is an error, not a 0.
bool WholeNumber(const std::string& text, long long low, long long high, long long* value) {
    // strtoll would read an empty string as 0 with nothing left over, so it has to be refused
    // here.
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not reset it on success; a stale error would refuse
    // a good number.
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    // end stops at the first character that was not used, so "5ms" fails at the 'm' and "abc" at
    // its start. *value is written only on success.
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    *value = parsed;
    return true;
}

}  // namespace

// Settings are stored as they are met, so after a false return some may already be changed and
// *settings should be dropped. Keys not given keep the values they had.
bool ReadAnswerSettings(const Assignments& attributes, AnswerSettings* settings, std::string* error) {
    struct Integer {
        const char* key;
        long long low, high;
        // The lambdas below capture nothing, so they convert to plain function pointers and the
        // table can be static.
        void (*store)(AnswerOptions&, long long);
    };
    // Each range fits the type its row casts to, so the narrowing loses nothing once WholeNumber
    // has passed the value. Keep that true when adding or widening a row.
    static const Integer kIntegers[] = {
        {"workers", 0, 64, [](AnswerOptions& o, long long v) { o.workers = static_cast<int32_t>(v); }},
        {"processing_ms", 0, 60000,
         [](AnswerOptions& o, long long v) { o.processingMs = static_cast<int32_t>(v); }},
        {"seed", 0, UINT32_MAX, [](AnswerOptions& o, long long v) { o.seed = static_cast<uint32_t>(v); }},
        {"refuse_every", 0, UINT32_MAX,
         [](AnswerOptions& o, long long v) { o.refuseEvery = static_cast<uint32_t>(v); }},
        {"drop_every", 0, UINT32_MAX,
         [](AnswerOptions& o, long long v) { o.dropEvery = static_cast<uint32_t>(v); }},
        {"duplicate_every", 0, UINT32_MAX,
         [](AnswerOptions& o, long long v) { o.duplicateEvery = static_cast<uint32_t>(v); }},
        {"delay_every", 0, UINT32_MAX,
         [](AnswerOptions& o, long long v) { o.delayEvery = static_cast<uint32_t>(v); }},
        {"delay_ms", 0, 60000, [](AnswerOptions& o, long long v) { o.delayMs = static_cast<int32_t>(v); }},
        {"misaddress_every", 0, UINT32_MAX,
         [](AnswerOptions& o, long long v) { o.misaddressEvery = static_cast<uint32_t>(v); }},
        {"misaddress_index", INT32_MIN, INT32_MAX,
         [](AnswerOptions& o, long long v) { o.misaddressIndex = static_cast<int32_t>(v); }},
        {"answer_registration", 0, 1, [](AnswerOptions& o, long long v) { o.answerRegistration = v != 0; }},
        {"refuse_registration", 0, 1, [](AnswerOptions& o, long long v) { o.refuseRegistration = v != 0; }},
    };

    for (const auto& [key, value] : attributes) {
        if (key == "name") {
            if (value.empty() || value.size() > 261) {
                *error = "<answer name>: the name must have 1 to 261 characters";
                return false;
            }
            settings->name = value;
            continue;
        }
        const Integer* known = nullptr;
        for (const auto& integer : kIntegers)
            if (key == integer.key) known = &integer;
        if (!known) {
            // Built from the table, so the message cannot fall behind the keys that are accepted.
            std::string keys = "name";
            for (const auto& integer : kIntegers) keys += std::string(", ") + integer.key;
            *error = "unknown answering-service setting '" + key + "' (known: " + keys + ")";
            return false;
        }
        long long number = 0;
        if (!WholeNumber(value, known->low, known->high, &number)) {
            *error = "answering-service setting " + key + "=\"" + value + "\" is not a whole number from " +
                     std::to_string(known->low) + " to " + std::to_string(known->high);
            return false;
        }
        known->store(settings->options, number);
    }
    return true;
}

// Settings that have no effect are left out. With 2 workers, a delay_every of 10 and a delay_ms of
// 200 the line is "2 workers, delays every 10th by 200 ms".
std::string DescribeAnswerSettings(const AnswerSettings& settings) {
    const AnswerOptions& o = settings.options;
    std::string text =
        o.workers == 0 ? "inline" : std::to_string(o.workers) + " worker" + (o.workers == 1 ? "" : "s");
    if (o.processingMs > 0) text += ", " + std::to_string(o.processingMs) + " ms per answer";
    // Zero means that the fault is off, so it adds nothing.
    auto every = [&text](const char* what, uint32_t n) {
        if (n != 0) text += std::string(", ") + what + " every " + std::to_string(n) + "th";
    };
    every("refuses", o.refuseEvery);
    every("drops", o.dropEvery);
    every("duplicates", o.duplicateEvery);
    // delay_ms is mentioned only together with delay_every, as it says nothing by itself.
    if (o.delayEvery != 0)
        text +=
            ", delays every " + std::to_string(o.delayEvery) + "th by " + std::to_string(o.delayMs) + " ms";
    if (o.misaddressEvery != 0)
        text += ", misaddresses every " + std::to_string(o.misaddressEvery) + "th to sender " +
                std::to_string(o.misaddressIndex);
    if (!o.answerRegistration) text += ", leaves the registration unanswered";
    if (o.refuseRegistration) text += ", refuses the registration";
    return text;
}

}  // namespace plexa_host
