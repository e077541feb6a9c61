/*
 * Turns running totals into one record per interval and prints the records as CSV. Add subtracts
 * the previous sample from the new one, for counters and latency histograms alike, then keeps the
 * new sample as the next starting point. The sample before that is kept as well, so that the last
 * record can be undone and built again over a longer span. Samples must therefore come in order of
 * time.
 */
#include "host/results/run_series.h"

#include <cstdio>

#include "host/esb/latency_histogram.h"

namespace plexa_host {

namespace {

// A total that went down gives 0; the plain unsigned subtraction would wrap to a huge number.
uint64_t Increase(uint64_t now, uint64_t before) { return now > before ? now - before : 0; }

uint64_t Before(const NamedCounts& counts, const std::string& name) {
    for (const auto& [key, value] : counts)
        if (key == name) return value;
    // A name the earlier sample did not have counts from zero, so its first increase is its whole
    // value.
    return 0;
}

}  // namespace

void RunSeries::Add(SeriesSample sample, bool warmup, bool extendLast) {
    // Takes the last record back and returns to the sample it began from. With samples at 1.0 s
    // and 2.0 s and a tail at 2.3 s, the record from 1.0 to 2.0 is replaced by one from 1.0 to
    // 2.3. A tail on the other side of the warm-up's end is not joined, as it would mix left-out
    // and counted time.
    if (extendLast && !m_records.empty() && m_records.back().warmup == warmup) {
        m_records.pop_back();
        m_last = m_beforeLast;
    }
    SeriesRecord record;
    // Before the first sample m_last is all zeros, so the first record begins at 0 s.
    record.startSeconds = m_last.elapsed;
    record.seconds = sample.elapsed - m_last.elapsed;
    record.warmup = warmup;
    record.answers = Increase(sample.answered, m_last.answered);
    record.answersPerSecond = record.seconds > 0 ? static_cast<double>(record.answers) / record.seconds : 0;
    CLatencyHistogram second = HistogramDifference(sample.lifetimes, m_last.lifetimes);
    // The run's maximum, where it lies in this second's highest bucket, is closer than the bucket's bound.
    second.RefineMax(sample.lifetimes.Max());
    // Percentiles of the difference, so they describe just the lifetimes that ended within this
    // record.
    record.p50Ns = second.Percentile(0.50);
    record.p99Ns = second.Percentile(0.99);
    record.maxNs = second.Max();
    record.refused = Increase(sample.refused, m_last.refused);
    record.timedOut = Increase(sample.timedOut, m_last.timedOut);
    // A level and not a growing total, so it is taken as it stands.
    record.liveMessages = sample.liveMessages;
    record.cycles = Increase(sample.cycles, m_last.cycles);
    record.paced = sample.paced;
    if (sample.paced) {
        record.started = Increase(sample.started, m_last.started);
        record.startedPerSecond =
            record.seconds > 0 ? static_cast<double>(record.started) / record.seconds : 0;
        CLatencyHistogram service = HistogramDifference(sample.serviceTimes, m_last.serviceTimes);
        service.RefineMax(sample.serviceTimes.Max());
        record.serviceP50Ns = service.Percentile(0.50);
        record.serviceP99Ns = service.Percentile(0.99);
        record.serviceMaxNs = service.Max();
        record.targetPerSecond =
            record.seconds > 0 ? (sample.expected - m_last.expected) / record.seconds : 0;
    }
    for (const auto& [name, value] : sample.side)
        record.side.emplace_back(name, Increase(value, Before(m_last.side, name)));
    record.lifetimes = second.ExportBuckets();
    m_records.push_back(std::move(record));
    // Both moves come last, since everything above still reads the old m_last and the new sample.
    m_beforeLast = std::move(m_last);
    m_last = std::move(sample);
}

std::string SeriesCsv(const std::vector<SeriesRecord>& records) {
    std::string out =
        "t_s,seconds,warmup,answers,answers_per_s,p50_ns,p99_ns,max_ns,refused,timed_out,"
        "live_messages,cycles";
    // The first record decides the columns, both the paced ones and the side's names. The rows
    // below print side values by position, so the records must share the same names in the same
    // order.
    const bool paced = !records.empty() && records.front().paced;
    if (paced) out += ",started,started_per_s,service_p50_ns,service_p99_ns,service_max_ns,target_per_s";
    if (!records.empty())
        for (const auto& entry : records.front().side) out += "," + entry.first;
    out += "\n";
    char line[512];
    for (const SeriesRecord& r : records) {
        std::snprintf(line, sizeof line, "%.3f,%.3f,%d,%llu,%.3f,%llu,%llu,%llu,%llu,%llu,%lld,%llu",
                      r.startSeconds, r.seconds, r.warmup ? 1 : 0, static_cast<unsigned long long>(r.answers),
                      r.answersPerSecond, static_cast<unsigned long long>(r.p50Ns),
                      static_cast<unsigned long long>(r.p99Ns), static_cast<unsigned long long>(r.maxNs),
                      static_cast<unsigned long long>(r.refused), static_cast<unsigned long long>(r.timedOut),
                      static_cast<long long>(r.liveMessages), static_cast<unsigned long long>(r.cycles));
        out += line;
        if (paced) {
            std::snprintf(line, sizeof line, ",%llu,%.3f,%llu,%llu,%llu,%.3f",
                          static_cast<unsigned long long>(r.started), r.startedPerSecond,
                          static_cast<unsigned long long>(r.serviceP50Ns),
                          static_cast<unsigned long long>(r.serviceP99Ns),
                          static_cast<unsigned long long>(r.serviceMaxNs), r.targetPerSecond);
            out += line;
        }
        for (const auto& entry : r.side) out += "," + std::to_string(entry.second);
        out += "\n";
    }
    return out;
}

}  // namespace plexa_host
