/*
 * Counts latencies in log-linear buckets and reads percentiles, minimum and mean back from the
 * counts. Of maps a value to its bucket; Low and High give that bucket's bounds, on which the
 * estimates, export and import rest. A recorder gathers counts on its owner thread, and AddTo adds
 * them to a histogram. The recorder marks a row in m_rows before counting in it, and AddTo and
 * Clear visit just the marked rows.
 */
#include "host/esb/latency_histogram.h"

#include <cmath>

#include "host/esb/zeroed_pages.h"

namespace plexa_host {

int LatencyBuckets::Of(uint64_t ns) {
    if (ns < static_cast<uint64_t>(kSub)) return static_cast<int>(ns);
    // Values below 128 have returned by now, so the builtin never gets 0, for which it is
    // undefined. Example: 1000 has exponent 9; 1000 >> 2 is 250, whose low seven bits are 122, so
    // the bucket is 128 + 2 * 128 + 122 = 506.
    const int exponent = 63 - __builtin_clzll(ns);
    // The last bucket is also the top slice of exponent 43, so it starts at 255 << 36, a little
    // below 2^44.
    if (exponent >= kTopExponent) return kCount - 1;
    const int sub = static_cast<int>((ns >> (exponent - kSubBits)) & (kSub - 1));
    return kSub + (exponent - kSubBits) * kSub + sub;
}

// Inverts Of: bucket 506 lies 378 past the linear part, giving exponent 2 + 7 = 9 and sub 122, so
// (128 + 122) << 2 = 1000.
uint64_t LatencyBuckets::Low(int bucket) {
    if (bucket < kSub) return static_cast<uint64_t>(bucket);
    const int exponent = (bucket - kSub) / kSub + kSubBits;
    const uint64_t sub = static_cast<uint64_t>((bucket - kSub) % kSub);
    return (kSub + sub) << (exponent - kSubBits);
}

uint64_t LatencyBuckets::High(int bucket) {
    if (bucket == kCount - 1) return UINT64_MAX;
    return Low(bucket + 1) - 1;
}

CLatencyHistogram::CLatencyHistogram() : m_counts(LatencyBuckets::kCount, 0) {}

void CLatencyHistogram::RecordMany(uint64_t ns, uint64_t times) {
    // A value recorded zero times must not raise the maximum.
    if (times == 0) return;
    m_counts[static_cast<size_t>(LatencyBuckets::Of(ns))] += times;
    m_total += times;
    if (ns > m_max) m_max = ns;
}

void CLatencyHistogram::Merge(const CLatencyHistogram& other) {
    for (int b = 0; b < LatencyBuckets::kCount; ++b) m_counts[b] += other.m_counts[b];
    m_total += other.m_total;
    if (other.m_max > m_max) m_max = other.m_max;
}

void CLatencyHistogram::Clear() {
    for (auto& count : m_counts) count = 0;
    m_total = 0;
    m_max = 0;
}

uint64_t CLatencyHistogram::Percentile(double q) const {
    if (m_total == 0) return 0;
    // Written as a negation so that NaN becomes 0 too.
    if (!(q > 0.0)) q = 0.0;
    if (q > 1.0) q = 1.0;
    uint64_t rank = static_cast<uint64_t>(std::ceil(q * static_cast<double>(m_total)));
    // Ranks count from 1; rank 0 would be met by the first bucket even when it is empty.
    if (rank == 0) rank = 1;
    uint64_t seen = 0;
    for (int b = 0; b < LatencyBuckets::kCount; ++b) {
        seen += m_counts[b];
        if (seen >= rank) {
            const uint64_t high = LatencyBuckets::High(b);
            // 1000 and 1001 share bucket 506, which ends at 1003; the cap makes the answer 1001.
            return high < m_max ? high : m_max;
        }
    }
    return m_max;
}

CLatencyHistogram::Summary CLatencyHistogram::Summarize() const {
    return Summary{m_total, Percentile(0.5), Percentile(0.9), Percentile(0.99), Percentile(0.999), m_max};
}

std::vector<CLatencyHistogram::BucketCount> CLatencyHistogram::ExportBuckets() const {
    std::vector<BucketCount> buckets;
    for (int b = 0; b < LatencyBuckets::kCount; ++b) {
        if (m_counts[b] != 0) buckets.push_back(BucketCount{LatencyBuckets::Low(b), m_counts[b]});
    }
    return buckets;
}

bool CLatencyHistogram::ImportBuckets(const std::vector<BucketCount>& buckets, uint64_t maxNs) {
    // Checks every bound before adding a count, so a refused import changes nothing. 1001 is
    // refused, as its bucket starts at 1000.
    for (const auto& bucket : buckets) {
        if (LatencyBuckets::Low(LatencyBuckets::Of(bucket.lowNs)) != bucket.lowNs) return false;
    }
    uint64_t highest = 0;
    for (const auto& bucket : buckets) {
        if (bucket.count == 0) continue;
        const int b = LatencyBuckets::Of(bucket.lowNs);
        m_counts[static_cast<size_t>(b)] += bucket.count;
        m_total += bucket.count;
        const uint64_t high = LatencyBuckets::High(b);
        if (high > highest) highest = high;
    }
    const uint64_t max = maxNs != 0 ? maxNs : highest;
    if (max > m_max) m_max = max;
    return true;
}

namespace {
constexpr size_t kRecorderBytes = sizeof(std::atomic<uint64_t>) * LatencyBuckets::kCount;
static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t), "zeroed memory holds zero counts");
}  // namespace

CLatencyRecorder::CLatencyRecorder()
    : m_counts(static_cast<std::atomic<uint64_t>*>(ReserveZeroedPages(kRecorderBytes))) {}

CLatencyRecorder::~CLatencyRecorder() { ReleaseZeroedPages(m_counts, kRecorderBytes); }

void CLatencyRecorder::BeginRow(int row, uint64_t rows) {
    m_counts[row * LatencyBuckets::kSub].store(0, std::memory_order_relaxed);
    // Pairs with the acquire load in AddTo: a reader that sees the row's bit also sees the store
    // that began the row.
    m_rows.store(rows, std::memory_order_release);
}

void CLatencyRecorder::AddTo(CLatencyHistogram& histogram) const {
    uint64_t rows = m_rows.load(std::memory_order_acquire);
    uint64_t added = 0;
    while (rows != 0) {
        const int row = __builtin_ctzll(rows);
        rows &= rows - 1;
        for (int b = row * LatencyBuckets::kSub; b < (row + 1) * LatencyBuckets::kSub; ++b) {
            const uint64_t count = m_counts[b].load(std::memory_order_relaxed);
            histogram.m_counts[static_cast<size_t>(b)] += count;
            added += count;
        }
    }
    // Summed from the counts just read, so the total matches the buckets even while the owner goes
    // on recording.
    histogram.m_total += added;
    const uint64_t max = m_max.load(std::memory_order_relaxed);
    if (max > histogram.m_max) histogram.m_max = max;
}

// The row bits stay set, so later recordings in these rows skip BeginRow.
void CLatencyRecorder::Clear() {
    uint64_t rows = m_rows.load(std::memory_order_relaxed);
    while (rows != 0) {
        const int row = __builtin_ctzll(rows);
        rows &= rows - 1;
        for (int b = row * LatencyBuckets::kSub; b < (row + 1) * LatencyBuckets::kSub; ++b)
            m_counts[b].store(0, std::memory_order_relaxed);
    }
    m_max.store(0, std::memory_order_relaxed);
}

uint64_t CLatencyHistogram::MinEstimate() const {
    for (int b = 0; b < LatencyBuckets::kCount; ++b)
        if (m_counts[b] != 0) return LatencyBuckets::Low(b);
    return 0;
}

double CLatencyHistogram::MeanEstimate() const {
    if (m_total == 0) return 0;
    double sum = 0;
    for (int b = 0; b < LatencyBuckets::kCount; ++b) {
        if (m_counts[b] == 0) continue;
        const uint64_t low = LatencyBuckets::Low(b);
        // The bucket's upper end is cut to the maximum: a lone 1002 is taken as (1000 + 1002) / 2
        // = 1001. This also keeps the last bucket's UINT64_MAX out of the mean.
        const uint64_t high = b == LatencyBuckets::kCount - 1 || LatencyBuckets::High(b) > m_max
                                  ? (m_max > low ? m_max : low)
                                  : LatencyBuckets::High(b);
        sum +=
            (static_cast<double>(low) + static_cast<double>(high)) / 2.0 * static_cast<double>(m_counts[b]);
    }
    return sum / static_cast<double>(m_total);
}

CLatencyHistogram HistogramDifference(const CLatencyHistogram& now, const CLatencyHistogram& before) {
    CLatencyHistogram delta;
    for (int b = 0; b < LatencyBuckets::kCount; ++b) {
        uint64_t a = now.BucketAt(b), p = before.BucketAt(b);
        // Recorded at the bucket's highest value, so the percentiles read as the full histogram's do.
        uint64_t value = b == LatencyBuckets::kCount - 1 ? LatencyBuckets::Low(b) : LatencyBuckets::High(b);
        // A bucket that shrank is skipped, since the unsigned difference would wrap.
        if (a > p) delta.RecordMany(value, a - p);
    }
    return delta;
}

}  // namespace plexa_host
