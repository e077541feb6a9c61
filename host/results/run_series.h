// The run second by second: one record for each second of the run, from the
// host's own counts (answers, lifetimes, refusals, live messages), the
// codec benchmark's cycles from the module's lines, and the counts the
// answering side adds of its own (AnsweringSide::SeriesCounts).
//
// Run thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/esb/latency_histogram.h"

namespace plexa_host {

// Counts that only grow, by name: what a side or the module has done so far.
using NamedCounts = std::vector<std::pair<std::string, uint64_t>>;

struct SeriesRecord {
    double startSeconds = 0;  // since the start of the test
    double seconds = 0;       // the record's length (the last one may be shorter)
    bool warmup = false;      // within the warm-up, left out of the figures
    uint64_t answers = 0;
    double answersPerSecond = 0;
    uint64_t p50Ns = 0, p99Ns = 0, maxNs = 0;  // of the lifetimes that ended in this second
    uint64_t refused = 0;
    uint64_t timedOut = 0;
    int64_t liveMessages = 0;  // at the record's end
    uint64_t cycles = 0;       // codec benchmark: cycles reported in this second
    // Paced runs: the requests started in this second and their service
    // times (from the real start; p50Ns and the others run from the slot).
    bool paced = false;
    uint64_t started = 0;
    double startedPerSecond = 0;
    uint64_t serviceP50Ns = 0, serviceP99Ns = 0, serviceMaxNs = 0;
    double targetPerSecond = 0;  // what the schedule asked for in this second, a second
    NamedCounts side;            // the side's own counts, each this second's increase
    // This second's lifetimes as the histogram log writes them (hdr_log.h),
    // kept only for a run that writes that log and only after the warm-up:
    // a second's buckets are ten times the size of their encoding, and a run
    // of a day keeps 86,400 seconds.
    std::string histogramLog;
};

// What the run reads at the end of each second, all counts so far.
struct SeriesSample {
    double elapsed = 0;
    uint64_t answered = 0;
    uint64_t refused = 0;
    uint64_t timedOut = 0;
    int64_t liveMessages = 0;
    uint64_t cycles = 0;
    NamedCounts side;
    CLatencyHistogram lifetimes;
    bool paced = false;
    uint64_t started = 0;
    double expected = 0;  // the requests the schedule asked for so far
    CLatencyHistogram serviceTimes;
};

class RunSeries {
public:
    // `keepHistogramLog`: each record after the warm-up keeps its second's
    // lifetimes in the histogram log's encoding.
    explicit RunSeries(bool keepHistogramLog = false) : m_keepHistogramLog(keepHistogramLog) {}

    // Ends the record begun by the previous sample (or the start); with
    // `extendLast`, the last record grows to this sample instead (a tail
    // too short to be a second of its own).
    void Add(SeriesSample sample, bool warmup, bool extendLast = false);
    const std::vector<SeriesRecord>& Records() const { return m_records; }
    // The latest sample: the counts the records end with.
    const SeriesSample& Last() const { return m_last; }

private:
    bool m_keepHistogramLog;
    std::vector<SeriesRecord> m_records;
    SeriesSample m_last;
    SeriesSample m_beforeLast;  // where the last record begins
};

// The series as CSV: a header line, then one line a second.
std::string SeriesCsv(const std::vector<SeriesRecord>& records);

}  // namespace plexa_host
