/*
 * Compares the figures of a run with the limits that are set and collects a sentence for each one
 * missed, so several can be reported at once and an empty list means none was. In benchmark mode
 * the rate, and whether anything was measured, come from the module's cycles, otherwise from the
 * answers.
 */
#include "host/results/thresholds.h"

#include <cstdio>

namespace plexa_host {

std::vector<std::string> MissedThresholds(const RunSummary& s, const Thresholds& o) {
    std::vector<std::string> missed;
    char text[256];
    if (o.minRate >= 0) {
        const bool bench = s.mode == "bench";
        const double rate = bench ? s.moduleFigures.CyclesPerSecond() : s.answersPerSecond;
        // A rate equal to the limit passes. The text rounds to whole numbers, so 999.6 against
        // 1000 is a miss that reads "1000 is below".
        if (rate < o.minRate) {
            std::snprintf(text, sizeof text, "%s %.0f is below --min-rate %g",
                          bench ? "cycles/s" : "answers/s", rate, o.minRate);
            missed.push_back(text);
        }
    }
    if (o.maxP99Seconds >= 0) {
        const uint64_t p99 = s.latency.Percentile(0.99);
        const double limitNs = o.maxP99Seconds * 1e9;
        // Without samples there is no p99 to compare, so a limit that was set counts as missed
        // instead of passing unnoticed.
        if (s.latency.Count() == 0) {
            missed.push_back("latency p99 is not known (no request lifetimes) for --max-p99");
        } else if (static_cast<double>(p99) > limitNs) {
            missed.push_back("latency p99 " + FormatLatency(p99) + " is above --max-p99 " +
                             FormatLatency(static_cast<uint64_t>(limitNs)));
        }
    }
    // The sign is tested first, so only a limit of 0 or more reaches the unsigned cast. With 0, a
    // single error is a miss.
    if (o.maxErrors >= 0 && s.Errors() > static_cast<uint64_t>(o.maxErrors)) {
        std::snprintf(text, sizeof text,
                      "errors %llu (refused %llu, timed out %llu, other module error lines %llu) are "
                      "above --max-errors %lld",
                      static_cast<unsigned long long>(s.Errors()),
                      static_cast<unsigned long long>(s.refusedPuts + s.refusedForwards),
                      static_cast<unsigned long long>(s.timedOut),
                      static_cast<unsigned long long>(s.OtherErrorLines()),
                      static_cast<long long>(o.maxErrors));
        missed.push_back(text);
    }
    return missed;
}

bool MeasuredAnything(const RunSummary& s) {
    if (s.mode == "bench") return s.moduleFigures.CyclesTotal() != 0;
    return s.answered != 0;
}

}  // namespace plexa_host
