/*
 * Parses histogram logs into intervals and folds several such logs into one. ReadHdrLog turns one
 * text into an HdrLog, passing each interval line through IntervalLine. MergeHdrLogs then lays the
 * intervals of all logs on one time line, measured from the earliest shifted start, and gathers
 * them by nearest whole second in an ordered map. Each gathered second is encoded anew and handed
 * to HdrLogText in time order. CountOf stands beside this path and sums the counts of a parsed
 * log.
 */
#include "host/results/hdr_log_merge.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "host/results/hdr_log.h"
#include "host/results/run_identity.h"
#include "host/results/run_series.h"

namespace plexa_host {

namespace {

// Times in a log lie within this many seconds of 1970: far past any run's, and exact in a double.
constexpr double kLatestSeconds = 4.6e9;

// The whole of `text` as a number from 0 to `most`; false for anything else.
bool Number(const std::string& text, double most, double* out) {
    // An empty text needs its own refusal: strtod would stop at once, which the end test below
    // would take for a full match with the value 0.
    if (text.empty() || text.size() > 40) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v) || v < 0 || v > most) return false;
    *out = v;
    return true;
}

bool IntervalLine(const std::string& line, HdrInterval* interval, std::string* error) {
    std::string fields[4];
    size_t at = 0;
    // The first three commas part the line; what follows the third goes whole to the decoder, a
    // further comma included.
    for (int i = 0; i < 3; ++i) {
        const size_t comma = line.find(',', at);
        if (comma == std::string::npos) {
            *error = "expected start,length,max,histogram";
            return false;
        }
        fields[i] = line.substr(at, comma - at);
        at = comma + 1;
    }
    fields[3] = line.substr(at);
    double maxMs = 0;
    if (!Number(fields[0], kLatestSeconds, &interval->startSeconds) ||
        !Number(fields[1], kLatestSeconds, &interval->seconds) || !Number(fields[2], 1e12, &maxMs)) {
        *error = "its start, length and maximum must be numbers of 0 or more";
        return false;
    }
    // The log carries milliseconds: 1.5 becomes 1500000 ns. The bound of 1e12 ms above keeps the
    // product within 1e18, which llround can still return.
    interval->maxNs = static_cast<uint64_t>(std::llround(maxMs * 1e6));
    return DecodeHdrHistogram(fields[3], &interval->buckets, error);
}

using Buckets = std::vector<CLatencyHistogram::BucketCount>;

// Two lists of buckets in increasing order added into one, bucket by bucket:
// a merged second holds each bucket once, whatever the intervals that fill it.
Buckets Added(const Buckets& a, const Buckets& b) {
    Buckets sum;
    sum.reserve(a.size() + b.size());
    size_t i = 0, k = 0;
    while (i < a.size() || k < b.size()) {
        // The end tests come before the reads of a[i] and b[k], so a spent list is not indexed.
        // With (10: 2, 20: 1) and (20: 3, 30: 1) the sum is (10: 2, 20: 4, 30: 1).
        if (k == b.size() || (i < a.size() && a[i].lowNs < b[k].lowNs)) {
            sum.push_back(a[i++]);
        } else if (i == a.size() || b[k].lowNs < a[i].lowNs) {
            sum.push_back(b[k++]);
        } else {
            sum.push_back({a[i].lowNs, a[i].count + b[k].count});
            ++i, ++k;
        }
    }
    return sum;
}

}  // namespace

bool ReadHdrLog(const std::string& text, HdrLog* log, std::string* error) {
    *log = HdrLog();
    bool started = false;
    std::istringstream lines(text);
    std::string line;
    for (size_t number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string problem;
        const char kStart[] = "#[StartTime: ";
        if (line.compare(0, sizeof kStart - 1, kStart) == 0) {
            const std::string rest = line.substr(sizeof kStart - 1);
            // `started` is set only once a StartTime line has passed, so a second one is refused
            // here. The number ends at the first space, or at the line's end if there is none.
            if (started || !Number(rest.substr(0, rest.find(' ')), kLatestSeconds, &log->startEpochSeconds))
                problem = "a StartTime of its own or one of seconds since 1970";
        } else if (line.empty() || line[0] == '#' || line[0] == '"') {
            continue;
        } else {
            HdrInterval interval;
            if (IntervalLine(line, &interval, &problem)) log->intervals.push_back(std::move(interval));
        }
        if (!problem.empty()) {
            *error = "line " + std::to_string(number) + ": " + problem;
            return false;
        }
        started = started || line.compare(0, sizeof kStart - 1, kStart) == 0;
    }
    // The start may stand after interval lines, whose times are relative to it, so its absence is
    // known only at the end.
    if (!started) {
        *error = "no StartTime line";
        return false;
    }
    return true;
}

uint64_t CountOf(const HdrLog& log) {
    uint64_t total = 0;
    // The room left is compared before adding, so the total stops at UINT64_MAX instead of
    // wrapping round to a small number.
    for (const HdrInterval& interval : log.intervals)
        for (const auto& bucket : interval.buckets)
            total = bucket.count > UINT64_MAX - total ? UINT64_MAX : total + bucket.count;
    return total;
}

std::string MergeHdrLogs(const std::vector<HdrLog>& logs, const std::vector<double>& shiftSeconds,
                         double warmupSeconds) {
    // `shiftSeconds` must hold an entry for each log, as it is indexed without a check. The first
    // log sets the base whatever its value; otherwise the initial 0 would win over every later
    // start.
    double base = 0;
    for (size_t i = 0; i < logs.size(); ++i) {
        const double start = logs[i].startEpochSeconds + shiftSeconds[i];
        if (i == 0 || start < base) base = start;
    }
    struct Second {
        double start = 0, end = 0;
        uint64_t maxNs = 0;
        Buckets counts;  // in increasing order of the bucket's lowest value
        bool seen = false;
    };
    std::map<int64_t, Second> seconds;
    for (size_t i = 0; i < logs.size(); ++i) {
        const double from = logs[i].startEpochSeconds + shiftSeconds[i] - base;
        for (const HdrInterval& interval : logs[i].intervals) {
            const double start = from + interval.startSeconds;
            // Starts of 1.6 and 2.4 both fall in second 2, even when they come from one log; 2.5
            // goes to 3, as llround rounds halves away from zero. A second near which no interval
            // starts gets no entry.
            Second& s = seconds[std::llround(start)];
            // The second spans all its intervals: 1.8 to 2.8 and 2.1 to 3.1 give 1.8 to 3.1, a
            // length of 1.3. `seen` keeps the initial zeros out of the minimum.
            s.start = s.seen ? std::min(s.start, start) : start;
            s.end = s.seen ? std::max(s.end, start + interval.seconds) : start + interval.seconds;
            s.seen = true;
            s.maxNs = std::max(s.maxNs, interval.maxNs);
            s.counts = Added(s.counts, interval.buckets);
        }
    }
    std::vector<SeriesRecord> records;
    for (const auto& [number, s] : seconds) {
        SeriesRecord r;
        r.startSeconds = s.start;
        r.seconds = s.end - s.start;
        r.maxNs = s.maxNs;
        r.histogramLog = EncodeHdrHistogram(s.counts);
        records.push_back(std::move(r));
    }
    const auto whole = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::milliseconds(std::llround(base * 1000)));
    return HdrLogText(records, base, UtcIso8601(std::chrono::system_clock::time_point(whole)), warmupSeconds);
}

}  // namespace plexa_host
