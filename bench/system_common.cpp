/*
 * Keeps the process-wide timing and results directory, and turns measurements into lines of
 * results.tsv and curve files. Both settings live in function-local statics, so they must be set
 * before a run reads them. PutLatency sends its figures through PutFigure and keeps merged
 * histograms of its own between calls. The rest reads the clock, the process status and the core
 * affinity.
 */
#include "bench/system_common.h"

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

namespace plexa_bench {

namespace {

std::string& Dir() {
    static std::string dir = ".";
    return dir;
}

}  // namespace

Timing& BenchTiming() {
    static Timing timing;
    return timing;
}

void SetResultsDir(const std::string& dir) { Dir() = dir; }
const std::string& ResultsDir() { return Dir(); }

void PutFigure(const std::string& key, double value) {
    std::ofstream out(Dir() + "/results.tsv", std::ios::app);
    char text[64];
    // Ten significant digits keep a present-day Unix time whole, where the stream's default of six
    // would round it.
    std::snprintf(text, sizeof text, "%.10g", value);
    out << key << '\t' << text << '\n';
}

plexa_host::CLatencyHistogram Since(const plexa_host::CLatencyHistogram& now,
                                    const plexa_host::CLatencyHistogram& before) {
    std::vector<plexa_host::CLatencyHistogram::BucketCount> fresh;
    for (int b = 0; b < plexa_host::LatencyBuckets::kCount; ++b) {
        const uint64_t a = now.BucketAt(b);
        const uint64_t z = before.BucketAt(b);
        // The test leaves out unchanged buckets and keeps the unsigned difference from wrapping. A
        // bucket at 7 before and 10 now adds 3.
        if (a > z) fresh.push_back({plexa_host::LatencyBuckets::Low(b), a - z});
    }
    plexa_host::CLatencyHistogram result;
    result.ImportBuckets(fresh, 0);
    return result;
}

void PutLatency(const std::string& key, const std::string& curveName,
                const plexa_host::CLatencyHistogram& h) {
    const double us = 1e-3;
    PutFigure(key + ".count", static_cast<double>(h.Count()));
    PutFigure(key + ".p50", h.Percentile(0.50) * us);
    PutFigure(key + ".p90", h.Percentile(0.90) * us);
    PutFigure(key + ".p99", h.Percentile(0.99) * us);
    PutFigure(key + ".p999", h.Percentile(0.999) * us);
    PutFigure(key + ".max", h.Max() * us);
    static std::map<std::string, plexa_host::CLatencyHistogram> rounds;
    plexa_host::CLatencyHistogram& merged = rounds[curveName];
    merged.Merge(h);
    // Opened without append: each call rewrites the curve from the merged rounds, while the
    // figures above cover this call's histogram alone.
    std::ofstream curve(Dir() + "/" + curveName + ".dat");
    curve << "# percentile latency_us\n";
    // Dense in the tail, where the two systems differ most.
    static const double kPoints[] = {0.01, 0.05, 0.10, 0.20, 0.30,  0.40,  0.50,  0.60,   0.70,   0.80, 0.90,
                                     0.95, 0.97, 0.98, 0.99, 0.995, 0.998, 0.999, 0.9995, 0.9999, 1.0};
    for (double q : kPoints) curve << q * 100.0 << ' ' << merged.Percentile(q) * us << '\n';
}

int64_t StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        // The colon must follow the name directly, so a longer field with the same beginning does
        // not match. A line "VmRSS:   5120 kB" gives 5120, as atoll skips the blanks and stops at
        // the unit.
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
            return std::atoll(line.c_str() + length + 1);
        }
    }
    return -1;
}

int32_t UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return static_cast<int32_t>(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

void SleepSeconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Steady clock: only the difference between two readings means anything.
double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace plexa_bench
