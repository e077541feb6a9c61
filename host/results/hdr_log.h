// The interval histograms of a run in the HdrHistogram log format (version
// 1.3), so that the tools that read such logs can read ours: one line a
// second, each histogram in the compressed V2 encoding (values in ns, two
// significant digits, whose buckets are exactly CLatencyHistogram's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/esb/latency_histogram.h"
#include "host/results/run_series.h"

namespace plexa_host {

// One histogram, compressed and in base64, as a log line carries it.
std::string EncodeHdrHistogram(const std::vector<CLatencyHistogram::BucketCount>& buckets);
// The buckets of a histogram that EncodeHdrHistogram wrote (each bucket's
// lowest value and its count, in increasing order), read back from a peer:
// every length, count and index is checked against what is there and
// what the encoding allows; of the deflate forms only the stored blocks
// that this host writes are read. false with *error.
bool DecodeHdrHistogram(const std::string& base64, std::vector<CLatencyHistogram::BucketCount>* buckets,
                        std::string* error);

// The whole log: the series' records after the warm-up, each at its time
// since `startEpochSeconds`.
std::string HdrLogText(const std::vector<SeriesRecord>& records, double startEpochSeconds,
                       const std::string& startUtc, double warmupSeconds);

bool WriteHdrLog(const std::string& text, const std::string& path, std::string* error);

}  // namespace plexa_host
