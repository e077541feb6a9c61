/*
 * Turns a run's latency buckets and counters into the closing report. Percentiles come from bucket
 * counts, either of a whole histogram or of the difference between two snapshots, and the finished
 * RunSummary is then rendered as aligned text or as JSON. The functions share no state. Buckets
 * must be in ascending order of their bounds, since the percentile search adds up counts from the
 * front.
 */
#include "host/cli/run_summary.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace plexa_host {

namespace {

// Bytes from 0x80 up pass through unchanged, so the JSON is valid UTF-8 only if the text was. The
// loop variable is unsigned so that those bytes do not turn negative and fall under the 0x20 test.
std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string JsonNumber(double value) {
    // JSON has no spelling for infinity or NaN.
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

// Finds the bucket in which the running count reaches the wanted rank. With 90 samples up to 1000
// ns and 10 more up to 2000 ns, q = 0.99 gives rank 99; the running count goes 90, 100, so the
// result is 2000. The result is a bucket's bound, not an exact sample.
uint64_t PercentileNs(const std::vector<LatencyBucket>& buckets, double q) {
    uint64_t total = 0;
    for (const auto& bucket : buckets) total += bucket.count;
    if (total == 0) return 0;
    // The rank of the sample that q of all samples lie at or below (at least the first).
    uint64_t rank = static_cast<uint64_t>(std::ceil(q * static_cast<double>(total)));
    // With rank 0 the first bucket would match even when it is empty.
    if (rank == 0) rank = 1;
    uint64_t seen = 0;
    for (const auto& bucket : buckets) {
        seen += bucket.count;
        if (seen >= rank) return bucket.upperNs;
    }
    // Reached only if the rank exceeds the total, as with q above 1. back() is valid because a
    // total above 0 implies at least one bucket.
    return buckets.back().upperNs;
}

LatencyFigures FiguresFrom(const std::vector<LatencyBucket>& buckets, uint64_t maxNs) {
    LatencyFigures figures;
    for (const auto& bucket : buckets) figures.samples += bucket.count;
    if (figures.samples == 0) return figures;
    figures.p50 = PercentileNs(buckets, 0.50);
    figures.p90 = PercentileNs(buckets, 0.90);
    figures.p99 = PercentileNs(buckets, 0.99);
    figures.p999 = PercentileNs(buckets, 0.999);
    // Rank 1.0 picks the last bucket that holds samples, not an empty one behind it. With an exact
    // maximum of 1700 and a p99 bound of 2000, the loop below lowers the p99 to 1700.
    figures.max = maxNs ? maxNs : PercentileNs(buckets, 1.0);
    // A bucket bound may lie above the exact maximum; no percentile can exceed it.
    for (uint64_t* p : {&figures.p50, &figures.p90, &figures.p99, &figures.p999})
        if (*p > figures.max) *p = figures.max;
    return figures;
}

// Buckets are paired by position, not by bound. A count that went down, say from 7 to 5, yields 0
// instead of wrapping around, and buckets beyond the end of `before` keep their full count, so an
// empty `before` returns `now` unchanged.
std::vector<LatencyBucket> Difference(const std::vector<LatencyBucket>& now,
                                      const std::vector<LatencyBucket>& before) {
    std::vector<LatencyBucket> delta = now;
    for (size_t i = 0; i < delta.size() && i < before.size(); ++i)
        delta[i].count = delta[i].count >= before[i].count ? delta[i].count - before[i].count : 0;
    return delta;
}

// The limits are exclusive: 999 gives "999 ns", 1000 gives "1.0 us".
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
    // `value` must stay a std::string: callers pass `line` itself, and the temporary made from it
    // keeps snprintf from reading the buffer it is writing.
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
    // Zeros here would read like measured latencies.
    if (s.latency.samples == 0) {
        add("latency", "no message lifetimes recorded");
    } else {
        add("latency p50", FormatLatency(s.latency.p50));
        add("latency p90", FormatLatency(s.latency.p90));
        add("latency p99", FormatLatency(s.latency.p99));
        add("latency p99.9", FormatLatency(s.latency.p999));
        add("latency max", FormatLatency(s.latency.max));
        add("latency samples", std::to_string(s.latency.samples));
    }
    add("refused puts", std::to_string(s.refusedPuts));
    add("refused forwards", std::to_string(s.refusedForwards));
    add("live messages", std::to_string(s.liveMessages) + (s.liveMessages == 0 ? "" : "  (LEAK: must be 0)"));
    return out;
}

std::string SummaryToJson(const RunSummary& s) {
    std::string out = "{\n";
    // `value` goes out verbatim, so texts must pass through JsonText first. Only the final field
    // sets `last`, as JSON allows no trailing comma.
    auto field = [&](const char* key, const std::string& value, bool last = false) {
        out += "  " + JsonText(key) + ": " + value + (last ? "\n" : ",\n");
    };
    auto integer = [](uint64_t value) { return std::to_string(value); };
    field("mode", JsonText(s.mode));
    field("send_flag", std::to_string(s.sendFlag));
    field("chain", JsonText(s.chain));
    field("module", JsonText(s.module));
    field("stopped_by", JsonText(s.stoppedBy));
    field("duration_s", JsonNumber(s.durationSeconds));
    field("answered", integer(s.answered));
    field("answers_per_s", JsonNumber(s.answersPerSecond));
    std::string latency = "{\"samples\": " + integer(s.latency.samples) + ", \"p50\": " + integer(s.latency.p50) +
                          ", \"p90\": " + integer(s.latency.p90) + ", \"p99\": " + integer(s.latency.p99) +
                          ", \"p99_9\": " + integer(s.latency.p999) + ", \"max\": " + integer(s.latency.max) + "}";
    field("latency_ns", latency);
    std::string buckets = "[";
    bool first = true;
    for (const auto& bucket : s.histogram) {
        if (bucket.count == 0) continue;  // empty buckets add nothing to a sum
        buckets += (first ? "" : ", ") + std::string("[") + integer(bucket.upperNs) + ", " + integer(bucket.count) + "]";
        // Cleared only after a bucket is written, so skipped leading ones leave no stray comma:
        // counts 0, 3, 1 at bounds 100, 200, 400 give [[200, 3], [400, 1]].
        first = false;
    }
    buckets += "]";
    field("histogram_ns", "{\"bucket\": \"[upper bound in ns, count]\", \"buckets\": " + buckets + "}");
    field("refused_puts", integer(s.refusedPuts));
    field("refused_forwards", integer(s.refusedForwards));
    field("live_messages", std::to_string(s.liveMessages), true);
    return out + "}\n";
}

bool WriteSummaryJson(const RunSummary& summary, const std::string& path, std::string* error) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    file << SummaryToJson(summary);
    // Closing flushes the buffer, so the check after it also catches a write that fails late, such
    // as on a full disk. The old content is already gone by then.
    file.close();
    if (!file) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace plexa_host
