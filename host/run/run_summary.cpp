/*
 * Turns a finished RunSummary into a text block for people and a JSON object for scripts. Both
 * forms take their percentiles from the histogram's Summarize, and the JSON adds the buckets
 * themselves so that runs can be merged. WriteSummaryJson stores the JSON form in a file, while
 * FormatLatency also serves callers that need a single duration.
 */
#include "host/run/run_summary.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/text/json_quote.h"

namespace plexa_host {

namespace {

// JSON has no notation for infinity or NaN, so such a value becomes 0 and the document stays
// parseable.
std::string JsonNumber(double value) {
    if (!std::isfinite(value)) return "0";
    char text[64];
    std::snprintf(text, sizeof(text), "%.3f", value);
    return text;
}

const char* ModeName(const std::string& mode) {
    if (mode == "async") return "asynchronous test";
    if (mode == "sync") return "synchronous test";
    if (mode == "bench") return "message codec benchmark";
    return "unknown";
}

}  // namespace

// The unit is chosen by size and the decimals grow with it: 1500 gives "1.5 us", 2500000 gives
// "2.50 ms". Seconds are the largest unit, so a minute and a half reads "90.00 s".
std::string FormatLatency(uint64_t ns) {
    char text[32];
    if (ns < 1000)
        std::snprintf(text, sizeof(text), "%llu ns", static_cast<unsigned long long>(ns));
    else if (ns < 1000000)
        std::snprintf(text, sizeof(text), "%.1f us", ns / 1e3);
    else if (ns < 1000000000)
        std::snprintf(text, sizeof(text), "%.2f ms", ns / 1e6);
    else
        std::snprintf(text, sizeof(text), "%.2f s", ns / 1e9);
    return text;
}

std::string FormatSummary(const RunSummary& s, const std::string& prefix) {
    std::string out;
    char line[512];
    // Writes into the same buffer that some callers pass as the value. That works because `value`
    // is a std::string: passing `line` makes a temporary copy before snprintf overwrites it.
    // Changing the parameter to const char* would make source and target overlap.
    auto add = [&](const char* label, const std::string& value) {
        std::snprintf(line, sizeof(line), "%s%-18s %s\n", prefix.c_str(), label, value.c_str());
        out += line;
    };
    out += prefix + "summary\n";
    add("test mode", std::string(ModeName(s.mode)) + " (send_flag " + std::to_string(s.sendFlag) + ")");
    add("chain", s.chain);
    std::snprintf(line, sizeof(line), "%.2f s (%s)", s.durationSeconds,
                  s.stoppedBy == "duration" ? "run to its end" : ("stopped by " + s.stoppedBy).c_str());
    add("duration", line);
    add("requests answered", std::to_string(s.answered));
    std::snprintf(line, sizeof(line), "%.0f", s.answersPerSecond);
    add("answers/s", line);
    CLatencyHistogram::Summary latency = s.latency.Summarize();
    // Without samples the percentiles would be meaningless zeros, so one line says so instead.
    if (latency.count == 0) {
        add("latency", "no message lifetimes recorded");
    } else {
        add("latency p50", FormatLatency(latency.p50));
        add("latency p90", FormatLatency(latency.p90));
        add("latency p99", FormatLatency(latency.p99));
        add("latency p99.9", FormatLatency(latency.p999));
        add("latency max", FormatLatency(latency.max));
        add("latency samples", std::to_string(latency.count));
    }
    add("refused puts", std::to_string(s.refusedPuts));
    add("refused forwards", std::to_string(s.refusedForwards));
    for (const auto& [label, value] : s.extraLines) add(label.c_str(), value);
    add("live messages", std::to_string(s.liveMessages) + (s.liveMessages == 0 ? "" : "  (LEAK: must be 0)"));
    add("live packers", std::to_string(s.livePackers) + (s.livePackers == 0 ? "" : "  (must be 0)"));
    // A negative count means unknown, and the line is left out here; the JSON form still writes
    // the -1.
    if (s.threadsLeft >= 0)
        add("threads left", std::to_string(s.threadsLeft) + (s.threadsLeft == 0 ? "" : "  (must be 0)"));
    return out;
}

std::string SummaryToJson(const RunSummary& s) {
    std::string out = "{\n";
    // `value` must already be JSON, so callers quote strings themselves: field("answered", "5")
    // adds `"answered": 5` and a comma. The one call with `last` set leaves the comma out and has
    // to stay the final one.
    auto field = [&](const char* key, const std::string& value, bool last = false) {
        out += "  " + JsonQuote(key) + ": " + value + (last ? "\n" : ",\n");
    };
    auto integer = [](uint64_t value) { return std::to_string(value); };
    field("format", JsonQuote("plexa-host summary 1"));
    field("mode", JsonQuote(s.mode));
    field("send_flag", std::to_string(s.sendFlag));
    field("chain", JsonQuote(s.chain));
    field("module", JsonQuote(s.module));
    field("stopped_by", JsonQuote(s.stoppedBy));
    field("duration_s", JsonNumber(s.durationSeconds));
    field("answered", integer(s.answered));
    field("answers_per_s", JsonNumber(s.answersPerSecond));
    CLatencyHistogram::Summary l = s.latency.Summarize();
    field("latency_ns", "{\"samples\": " + integer(l.count) + ", \"p50\": " + integer(l.p50) +
                            ", \"p90\": " + integer(l.p90) + ", \"p99\": " + integer(l.p99) +
                            ", \"p99_9\": " + integer(l.p999) + ", \"max\": " + integer(l.max) + "}");
    std::string buckets;
    for (const auto& bucket : s.latency.ExportBuckets()) {
        // Named by the bucket's highest value; none lies above the maximum seen.
        uint64_t upper = LatencyBuckets::High(LatencyBuckets::Of(bucket.lowNs));
        if (upper > l.max) upper = l.max;
        if (!buckets.empty()) buckets += ", ";
        buckets += "[" + integer(upper) + ", " + integer(bucket.count) + "]";
    }
    field("histogram_ns", "{\"bucket\": \"[upper bound in ns, count]\", \"buckets\": [" + buckets + "]}");
    field("refused_puts", integer(s.refusedPuts));
    field("refused_forwards", integer(s.refusedForwards));
    field("live_messages", std::to_string(s.liveMessages));
    field("live_packers", std::to_string(s.livePackers));
    // Values go in unquoted and unchecked; whoever fills extraJson must supply valid JSON, or the
    // whole document breaks.
    for (const auto& [key, value] : s.extraJson) field(key.c_str(), value);
    field("threads_left", std::to_string(s.threadsLeft), true);
    return out + "}\n";
}

bool WriteSummaryJson(const RunSummary& summary, const std::string& path, std::string* error) {
    // Binary mode keeps the line ends as '\n' on every system, and trunc replaces an earlier
    // summary.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    file << SummaryToJson(summary);
    // Closing flushes what is still buffered, so a full disk may show only here; the check after
    // it would miss that if the file were left to its destructor. On failure a partial file can
    // remain.
    file.close();
    if (!file) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace plexa_host
