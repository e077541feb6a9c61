#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace plexa_host {

// Log-linear latency buckets at nanosecond resolution: values below 128 ns
// each have a bucket of their own, every later power of two is split into
// 128 equal buckets (a bucket is at most 1/128 of its value wide, better
// than 1 %), and values from 2^44 ns (about 4.9 hours) up share the last
// bucket. These are the buckets of a histogram of two significant digits
// in the usual high-dynamic-range layout, so that its log carries them as
// they are. The exact
// maximum is kept beside the buckets.
struct LatencyBuckets {
    static constexpr int kSubBits = 7;
    static constexpr int kSub = 1 << kSubBits;
    static constexpr int kTopExponent = 44;
    static constexpr int kCount = kSub + (kTopExponent - kSubBits) * kSub;

    static int Of(uint64_t ns);
    static uint64_t Low(int bucket);
    // Highest value that falls in `bucket`.
    static uint64_t High(int bucket);
};

// A latency summary: record, merge, read percentiles. Not thread-safe; the
// per-thread side is CLatencyRecorder.
class CLatencyHistogram {
public:
    struct BucketCount {
        uint64_t lowNs;  // lowest value of the bucket
        uint64_t count;
    };
    struct Summary {
        uint64_t count, p50, p90, p99, p999, max;
    };

    CLatencyHistogram();

    void Record(uint64_t ns) { RecordMany(ns, 1); }
    void RecordMany(uint64_t ns, uint64_t times);
    // Adds another histogram's counts in (e.g. the summary of another run).
    void Merge(const CLatencyHistogram& other);
    void Clear();

    uint64_t Count() const { return m_total; }
    uint64_t Max() const { return m_max; }
    // The value below or at which a fraction `q` (0..1) of the recordings
    // lie: the highest value of the bucket that holds that rank, never above
    // the maximum. 0 when nothing was recorded.
    uint64_t Percentile(double q) const;
    Summary Summarize() const;
    // The lowest value of the lowest bucket recorded in (exact below 128 ns),
    // and the mean with each recording taken at its bucket's middle: both
    // within a bucket's width. 0 when nothing was recorded.
    uint64_t MinEstimate() const;
    // Takes `ns` as the maximum when it lies in the bucket of the one kept
    // (a histogram made from bucket counts learns the exact maximum).
    void RefineMax(uint64_t ns) {
        if (m_total != 0 && LatencyBuckets::Of(ns) == LatencyBuckets::Of(m_max)) m_max = ns;
    }
    double MeanEstimate() const;

    // Non-empty buckets, lowest first, for storing the histogram as text.
    std::vector<BucketCount> ExportBuckets() const;
    // Adds exported buckets in; `maxNs` is the exported maximum (0: take the
    // highest value of the highest bucket). False, and nothing added, when a
    // bucket's lower bound is not one of ours.
    bool ImportBuckets(const std::vector<BucketCount>& buckets, uint64_t maxNs);

    uint64_t BucketAt(int bucket) const { return m_counts[bucket]; }

private:
    friend class CLatencyRecorder;
    std::vector<uint64_t> m_counts;
    uint64_t m_total = 0;
    uint64_t m_max = 0;
};

// The recording side, one per thread: only its owner thread records (plain
// relaxed loads and stores, no read-modify-write, no lock); any thread may
// add a snapshot of it to a histogram. Its buckets lie in memory whose pages
// the system makes when first written, and it notes which rows of buckets (a
// power of two each) it wrote: a thread that records a few values (one of
// thousands of idle workers) costs a page or two, and is read row by row.
class CLatencyRecorder {
public:
    CLatencyRecorder();
    ~CLatencyRecorder();
    void Record(uint64_t ns) {
        if (m_counts == nullptr) return;  // no memory was left for it
        const int bucket = LatencyBuckets::Of(ns);
        const uint64_t row = uint64_t{1} << (bucket / LatencyBuckets::kSub);
        const uint64_t rows = m_rows.load(std::memory_order_relaxed);
        if ((rows & row) == 0) BeginRow(bucket / LatencyBuckets::kSub, rows | row);
        std::atomic<uint64_t>& count = m_counts[bucket];
        count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        if (ns > m_max.load(std::memory_order_relaxed)) m_max.store(ns, std::memory_order_relaxed);
    }
    void AddTo(CLatencyHistogram& histogram) const;
    // Only while the owner does not record.
    void Clear();

    CLatencyRecorder(const CLatencyRecorder&) = delete;
    CLatencyRecorder& operator=(const CLatencyRecorder&) = delete;

private:
    static constexpr int kRows = LatencyBuckets::kCount / LatencyBuckets::kSub;
    static_assert(kRows * LatencyBuckets::kSub == LatencyBuckets::kCount && kRows <= 64,
                  "whole rows, one bit each");

    // Notes a row's first value. Its page is first written, not read: a read
    // would map the system's zero page, and the write after it copy that.
    void BeginRow(int row, uint64_t rows);

    std::atomic<uint64_t>* m_counts;  // kCount of them, zeroed
    std::atomic<uint64_t> m_rows{0};  // bit r: a bucket of row r was written
    std::atomic<uint64_t> m_max{0};
};

CLatencyHistogram HistogramDifference(const CLatencyHistogram& now, const CLatencyHistogram& before);

}  // namespace plexa_host
