/*
 * Turns a sweep, whole or cut short, into a text table and a JSON document. FormatSweep writes a
 * header, one FormatSweepStep line for each step and then the knee's line; the header and the step
 * lines are built from separate format strings with the same column widths, so a width changed in
 * one must change in the other. SweepToJson reads the same result independently, and nothing is
 * kept between calls.
 */
#include "host/results/sweep_result.h"

#include <cmath>
#include <cstdio>

#include "host/results/figure_format.h"

namespace plexa_host {

namespace {

constexpr char kSweepFormat[] = "plexa-host sweep 1";

double Rounded(double value) { return std::isfinite(value) ? std::round(value * 1000.0) / 1000.0 : 0; }

std::string Latency(uint64_t ns) { return ns == 0 ? "-" : FormatLatency(ns); }

}  // namespace

std::string FormatSweepStep(const SweepStep& s, size_t number, const std::string& prefix) {
    char line[256];
    // The widths pad but do not cut: a longer figure pushes the columns after it to the right.
    std::snprintf(line, sizeof line, "%s%-4zu %-9s %-9s %-9s %-4s %-9s %-9s %s\n", prefix.c_str(), number,
                  s.narrowing ? "narrow" : "rise", (FormatRate(s.targetPerSecond) + "/s").c_str(),
                  (FormatRate(s.achievedPerSecond) + "/s").c_str(), s.held ? "yes" : "NO",
                  Latency(s.p99Ns).c_str(), Latency(s.serviceP99Ns).c_str(), s.withinBound ? "yes" : "no");
    return line;
}

std::string FormatSweep(const SweepResult& sweep, const std::string& prefix) {
    char line[256];
    std::string out;
    std::snprintf(line, sizeof line, "%s%-4s %-9s %-9s %-9s %-4s %-9s %-9s %s\n", prefix.c_str(), "step",
                  "phase", "target", "reached", "held", "p99", "svc p99", "within");
    out += line;
    for (size_t i = 0; i < sweep.steps.size(); ++i) out += FormatSweepStep(sweep.steps[i], i + 1, prefix);
    // Rounded to the nearest nanosecond, since the product of a decimal fraction may fall just
    // under the whole number: 0.005 s gives 5000000.
    const std::string bound = FormatLatency(static_cast<uint64_t>(std::llround(sweep.boundP99Seconds * 1e9)));
    // Returns before the knee's lines, so an unfinished search never prints a knee, only the
    // highest rate held so far, if there was one.
    if (sweep.cutShort) {
        out += prefix + "knee: not known: the sweep stopped before it was found\n";
        if (sweep.withinUpTo > 0)
            out += prefix + "(held within the bound up to " + FormatRate(sweep.withinUpTo) + "/s)\n";
        return out;
    }
    if (sweep.kneePerSecond <= 0)
        std::snprintf(line, sizeof line, "%sknee: none; no rate tried was held with p99 within %s\n",
                      prefix.c_str(), bound.c_str());
    else
        std::snprintf(line, sizeof line, "%sknee: %s/s, the highest rate held with p99 within %s\n",
                      prefix.c_str(), FormatRate(sweep.kneePerSecond).c_str(), bound.c_str());
    out += line;
    if (sweep.kneeAtTop) out += prefix + "(the top of the range, --to: the knee may lie higher)\n";
    return out;
}

Json SweepToJson(const SweepResult& sweep) {
    Json steps = Json::array();
    for (const SweepStep& s : sweep.steps)
        steps.push_back({{"target_per_s", Rounded(s.targetPerSecond)},
                         {"achieved_per_s", Rounded(s.achievedPerSecond)},
                         {"held", s.held},
                         {"p99_ns", s.p99Ns},
                         {"service_p99_ns", s.serviceP99Ns},
                         {"within_bound", s.withinBound}});
    Json j;
    j["format"] = kSweepFormat;
    j["chain"] = sweep.chain;
    j["mode"] = sweep.mode;
    j["sweep"] = {{"bound_p99_ns", static_cast<uint64_t>(std::llround(sweep.boundP99Seconds * 1e9))},
                  {"knee_per_s", Rounded(sweep.kneePerSecond)},
                  {"knee_at_top", sweep.kneeAtTop},
                  {"steps", std::move(steps)}};
    // Written only when true. A reader has to look for it before taking knee_per_s 0 to mean that
    // no rate was held.
    if (sweep.cutShort) j["sweep"]["cut_short"] = true;
    return j;
}

}  // namespace plexa_host
