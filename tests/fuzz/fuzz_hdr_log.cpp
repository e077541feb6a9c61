// Fuzzes the conductor's reading of an agent's histogram log: read whole or
// refused with its line named; a log read has buckets in increasing order,
// each one of ours and counted, that encode and decode to themselves, and
// merged with itself it counts twice what it counts alone.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/esb/latency_histogram.h"
#include "host/results/hdr_log.h"
#include "host/results/hdr_log_merge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using plexa_host::LatencyBuckets;
    const std::string text(reinterpret_cast<const char*>(data), size);
    plexa_host::HdrLog log;
    std::string error;
    if (!plexa_host::ReadHdrLog(text, &log, &error)) {
        if (error.rfind("line ", 0) != 0 && error != "no StartTime line") std::abort();
        return 0;
    }
    for (const plexa_host::HdrInterval& interval : log.intervals) {
        uint64_t before = 0;
        bool first = true;
        for (const auto& bucket : interval.buckets) {
            if (bucket.count == 0 || (!first && bucket.lowNs <= before)) std::abort();
            if (LatencyBuckets::Low(LatencyBuckets::Of(bucket.lowNs)) != bucket.lowNs) std::abort();
            before = bucket.lowNs;
            first = false;
        }
        std::vector<plexa_host::CLatencyHistogram::BucketCount> again;
        if (!plexa_host::DecodeHdrHistogram(plexa_host::EncodeHdrHistogram(interval.buckets), &again,
                                            &error) ||
            again.size() != interval.buckets.size())
            std::abort();
        for (size_t i = 0; i < again.size(); ++i)
            if (again[i].lowNs != interval.buckets[i].lowNs || again[i].count != interval.buckets[i].count)
                std::abort();
    }
    const uint64_t alone = plexa_host::CountOf(log);
    if (alone < (uint64_t{1} << 52) && log.intervals.size() < 10000) {
        plexa_host::HdrLog twice;
        if (!plexa_host::ReadHdrLog(plexa_host::MergeHdrLogs({log, log}, {0, 0}, 0), &twice, &error) ||
            plexa_host::CountOf(twice) != 2 * alone)
            std::abort();
    }
    return 0;
}
