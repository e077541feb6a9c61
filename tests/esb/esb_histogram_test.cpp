/*
 * Checks latency counting in nanosecond buckets: first the bucket bounds, then the histogram that
 * counts into them, then the recorder whose counts are added to a histogram. Percentiles are read
 * from buckets, so most checks allow one sixteenth of error and use exact values only where a
 * bucket's end or the maximum fixes the result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/esb/latency_histogram.h"

using plexa_host::CLatencyHistogram;
using plexa_host::CLatencyRecorder;
using plexa_host::LatencyBuckets;

namespace {

TEST(LatencyBuckets, CoverOneNanosecondToHoursWithBoundedError) {
    uint64_t previousHigh = 0;
    for (int b = 0; b < LatencyBuckets::kCount; ++b) {
        const uint64_t low = LatencyBuckets::Low(b);
        ASSERT_EQ(LatencyBuckets::Of(low), b);
        if (b > 0) {
            ASSERT_EQ(low, previousHigh + 1) << "buckets are contiguous";
        }
        previousHigh = LatencyBuckets::High(b);
        // The last bucket is left out because it takes everything above its lower bound, up to
        // UINT64_MAX, so the error bound cannot hold for it.
        if (b + 1 < LatencyBuckets::kCount) {
            ASSERT_EQ(LatencyBuckets::Of(previousHigh), b);
            ASSERT_LE(previousHigh - low, low / 16) << "bucket " << b;
        }
    }
    for (uint64_t ns = 0; ns < 16; ++ns) EXPECT_EQ(LatencyBuckets::Low(LatencyBuckets::Of(ns)), ns);
    const uint64_t tenMinutes = 600ull * 1000000000ull;
    EXPECT_LT(LatencyBuckets::Of(tenMinutes), LatencyBuckets::kCount - 1);
    EXPECT_EQ(LatencyBuckets::Of(UINT64_MAX), LatencyBuckets::kCount - 1);
}

TEST(LatencyHistogram, PercentilesOfKnownData) {
    CLatencyHistogram h;
    EXPECT_EQ(h.Percentile(0.5), 0u);
    // 1..1000 ns once each.
    for (uint64_t ns = 1; ns <= 1000; ++ns) h.Record(ns);
    const auto s = h.Summarize();
    EXPECT_EQ(s.count, 1000u);
    EXPECT_EQ(s.max, 1000u);
    // The tolerance goes upwards only, since a percentile may report the upper end of its bucket:
    // for 500 it accepts 500 to 531.
    auto near = [](uint64_t got, uint64_t want) { return got >= want && got <= want + want / 16; };
    EXPECT_TRUE(near(s.p50, 500)) << s.p50;
    EXPECT_TRUE(near(s.p90, 900)) << s.p90;
    EXPECT_TRUE(near(s.p99, 990)) << s.p99;
    EXPECT_EQ(s.p999, 999u) << "below 1024 a bucket is 4 ns wide";
    EXPECT_EQ(h.Percentile(1.0), 1000u) << "capped at the maximum";
    EXPECT_EQ(h.Percentile(0.0), 1u);

    CLatencyHistogram exact;
    // With 99 samples of 7 and one of five seconds, 0.99 stops at the 99th sample and 0.999
    // reaches the 100th.
    exact.RecordMany(7, 99);
    exact.Record(5000000000ull);
    EXPECT_EQ(exact.Percentile(0.99), 7u);
    EXPECT_GE(exact.Percentile(0.999), 5000000000ull - 5000000000ull / 16);
    EXPECT_EQ(exact.Max(), 5000000000ull);
}

TEST(LatencyHistogram, MergeAddsAndExportImportKeepsEveryCount) {
    CLatencyHistogram a, b;
    for (uint64_t ns = 1; ns <= 500; ++ns) a.Record(ns * 10);
    for (uint64_t ns = 501; ns <= 1000; ++ns) b.Record(ns * 10);
    CLatencyHistogram both;
    for (uint64_t ns = 1; ns <= 1000; ++ns) both.Record(ns * 10);

    // Merging must give the same percentiles as recording all 1000 values into one histogram.
    CLatencyHistogram merged = a;
    merged.Merge(b);
    EXPECT_EQ(merged.Count(), 1000u);
    EXPECT_EQ(merged.Max(), 10000u);
    for (double q : {0.1, 0.5, 0.9, 0.99, 0.999}) EXPECT_EQ(merged.Percentile(q), both.Percentile(q)) << q;

    CLatencyHistogram restored;
    // The maximum is passed separately because buckets keep only ranges, not exact values.
    ASSERT_TRUE(restored.ImportBuckets(merged.ExportBuckets(), merged.Max()));
    for (int bucket = 0; bucket < LatencyBuckets::kCount; ++bucket) {
        ASSERT_EQ(restored.BucketAt(bucket), merged.BucketAt(bucket));
    }
    EXPECT_EQ(restored.Max(), merged.Max());

    CLatencyHistogram untouched;
    // The pair for 17 is valid, but one bad pair refuses the whole import and nothing is counted.
    EXPECT_FALSE(untouched.ImportBuckets({{17, 1}, {257, 2}}, 0)) << "257 is no bucket's lower bound";
    EXPECT_EQ(untouched.Count(), 0u);
}

TEST(LatencyRecorder, SnapshotAddsToAHistogram) {
    CLatencyRecorder recorder;
    for (uint64_t ns = 1; ns <= 100; ++ns) recorder.Record(ns);
    CLatencyHistogram h;
    h.Record(1000);
    // AddTo adds to what is there: 1 and 100 samples make 101, and the larger maximum of 1000
    // stays.
    recorder.AddTo(h);
    EXPECT_EQ(h.Count(), 101u);
    EXPECT_EQ(h.Max(), 1000u);
    recorder.Clear();
    CLatencyHistogram empty;
    recorder.AddTo(empty);
    EXPECT_EQ(empty.Count(), 0u);
}

}  // namespace
