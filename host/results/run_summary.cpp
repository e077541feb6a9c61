#include "host/results/run_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/results/figure_format.h"

namespace plexa_host {

namespace {

const char* ModeName(const std::string& mode) {
    if (mode == "async") return "asynchronous test";
    if (mode == "sync") return "synchronous test";
    if (mode == "bench") return "message codec benchmark";
    return "unknown";
}

// A measured rate in whole requests, but one below 10 a second with its fraction.
std::string Rate(double perSecond) {
    if (perSecond < 10) return FormatExactRate(std::round(perSecond * 100) / 100) + "/s";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f/s", perSecond);
    return text;
}

}  // namespace

void RateFigures::Judge() {
    achieved = seconds > 0 ? static_cast<double>(started) / seconds : 0;
    const double expected = target * seconds;
    const double shortBy = expected - static_cast<double>(started);
    held = shortBy <= std::max(kRateTolerance * expected, static_cast<double>(senders));
}

std::string FormatSummary(const RunSummary& s, const std::string& prefix) {
    std::string out;
    char line[512];
    auto add = [&](const char* label, const std::string& value) {
        std::snprintf(line, sizeof(line), "%s%-18s %s\n", prefix.c_str(), label, value.c_str());
        out += line;
    };
    out += prefix + "summary\n";
    add("test mode", std::string(ModeName(s.mode)) + " (send_flag " + std::to_string(s.sendFlag) + ")");
    add("chain", s.chain);
    std::snprintf(line, sizeof(line), "%.2f s (%s)", s.durationSeconds,
                  s.stoppedBy == "duration" ? "run to its end" : ("stopped by " + s.stoppedBy).c_str());
    add("duration", line);
    if (s.warmupSeconds > 0) {
        std::snprintf(line, sizeof(line), "first %.2f s left out (%llu answers", s.warmupSeconds,
                      static_cast<unsigned long long>(s.answeredInWarmup));
        std::string text = line;
        if (s.mode == "bench")
            text += ", " + std::to_string(s.moduleFigures.benchReportsInWarmup) + " benchmark reports";
        add("warm-up", text + ")");
    }
    if (s.mode == "bench") {
        const ModuleFigures& m = s.moduleFigures;
        if (!m.linesSeen) {
            add("cycles/s", "not known (the module's lines were not seen)");
        } else if (m.bench.empty()) {
            add("cycles/s", "no benchmark report after the warm-up");
        } else {
            std::snprintf(line, sizeof(line), "%.0f (%d of %d threads reported)", m.CyclesPerSecond(),
                          static_cast<int>(m.bench.size()), s.benchThreadsConfigured);
            add("cycles/s", line);
            for (const auto& [thread, figures] : m.bench) {
                std::snprintf(line, sizeof(line), "%.0f (%llu cycles in %.2f s)", figures.CyclesPerSecond(),
                              static_cast<unsigned long long>(figures.cycles), figures.intervalMs / 1e3);
                add(("  thread " + std::to_string(thread)).c_str(), line);
            }
        }
    }
    add("requests answered", std::to_string(s.answered));
    std::snprintf(line, sizeof(line), "%.0f", s.answersPerSecond);
    add("answers/s", line);
    if (s.rate.Paced()) {
        add("target rate", FormatExactRate(s.rate.target) + "/s over " + std::to_string(s.rate.senders) +
                               (s.rate.senders == 1 ? " sender" : " senders"));
        std::snprintf(line, sizeof(line), "%s (%.1f%% below the target; %llu requests in %.2f s)",
                      Rate(s.rate.achieved).c_str(), s.rate.BelowTargetPercent(),
                      static_cast<unsigned long long>(s.rate.started), s.rate.seconds);
        add("achieved rate", line);
        if (!s.rate.held) add("rate held", "NO: the senders fell behind the schedule");
    }
    CLatencyHistogram::Summary latency = s.latency.Summarize();
    if (latency.count == 0) {
        add("latency", "no request lifetimes recorded");
    } else {
        if (s.rate.Paced()) add("latency from", "each request's intended start (its slot in the schedule)");
        add("latency p50", FormatLatency(latency.p50));
        add("latency p90", FormatLatency(latency.p90));
        add("latency p99", FormatLatency(latency.p99));
        add("latency p99.9", FormatLatency(latency.p999));
        add("latency max", FormatLatency(latency.max));
        add("latency samples", std::to_string(latency.count));
    }
    if (s.rate.Paced()) {
        const CLatencyHistogram::Summary service = s.serviceTime.Summarize();
        if (service.count == 0) {
            add("service time", "none recorded");
        } else {
            add("service time p50", FormatLatency(service.p50));
            add("service time p90", FormatLatency(service.p90));
            add("service time p99", FormatLatency(service.p99));
            add("service time p99.9", FormatLatency(service.p999));
            add("service time max", FormatLatency(service.max));
        }
    }
    add("refused puts", std::to_string(s.refusedPuts));
    add("refused forwards", std::to_string(s.refusedForwards));
    if (s.timedOut != 0) add("timed out", std::to_string(s.timedOut));
    if (s.moduleFigures.linesSeen) add("module error lines", std::to_string(s.moduleFigures.errorLines));
    for (const auto& [label, value] : s.extraLines) add(label.c_str(), value);
    add("live messages", std::to_string(s.liveMessages) + (s.liveMessages == 0 ? "" : "  (LEAK: must be 0)"));
    add("live packers", std::to_string(s.livePackers) + (s.livePackers == 0 ? "" : "  (must be 0)"));
    if (s.threadsLeft >= 0)
        add("threads left", std::to_string(s.threadsLeft) + (s.threadsLeft == 0 ? "" : "  (must be 0)"));
    return out;
}

}  // namespace plexa_host
