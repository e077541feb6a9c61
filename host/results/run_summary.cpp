/*
 * Formats a finished run's figures as labelled text lines and judges whether a paced run kept its
 * target rate. FormatSummary builds the text from top to bottom, leaving out rows that do not
 * apply to the run's mode or pacing, and hands the stage table to AddStages. RateHeld holds the
 * rule for a kept rate; Judge applies it to a RateFigures, and its results must be in place before
 * the summary is formatted, since FormatSummary just reads them.
 */
#include "host/results/run_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/results/figure_format.h"
#include "host/text/console_lines.h"

namespace plexa_host {

namespace {

// Wide enough for the longest fixed labels, such as "service time p99.9" with its 18 characters. A
// longer label is not cut; it pushes its value to the right.
constexpr size_t kLabelColumns = 18;

const char* ModeName(const std::string& mode) {
    if (mode == "async") return "asynchronous test";
    if (mode == "sync") return "synchronous test";
    if (mode == "bench") return "message codec benchmark";
    return "unknown";
}

// A measured rate in whole requests, but one below 10 a second with its fraction.
std::string Rate(double perSecond) {
    // Below 10, whole numbers would hide much of the rate: 9.876 is rounded to 9.88 first, while
    // 250.4 is printed as 250/s.
    if (perSecond < 10) return FormatExactRate(std::round(perSecond * 100) / 100) + "/s";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f/s", perSecond);
    return text;
}

// "1.5M", "250k", "800": a rate in few columns.
std::string Short(double value) {
    std::string text = FormatRate(value);
    // A space inside the value would look like a column break in the stage table.
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// Three figures and the unit, in at most six columns: "850ns", "22.4us", "942us", "1.90ms".
std::string ShortLatency(uint64_t ns, bool any) {
    // Without samples a zero would read as a measured latency, so a dash stands in.
    if (!any) return "-";
    char text[32];
    if (ns < 1000) {
        std::snprintf(text, sizeof text, "%lluns", static_cast<unsigned long long>(ns));
        return text;
    }
    static const char* const units[] = {"us", "ms", "s"};
    // Moves to the next unit from 999.5, where rounding to whole numbers would give four digits:
    // 999600 ns is 999.6 us, becomes 0.9996 ms and prints as 1.00ms. Seconds are the last unit and
    // grow as they must.
    double value = static_cast<double>(ns) / 1e3;
    int unit = 0;
    while (unit < 2 && value >= 999.5) value /= 1e3, ++unit;
    // The limits lie where rounding would add a digit: 9.996 would print as 10.00 with two
    // decimals, so it takes one and prints as 10.0.
    std::snprintf(text, sizeof text,
                  value < 9.995   ? "%.2f%s"
                  : value < 99.95 ? "%.1f%s"
                                  : "%.0f%s",
                  value, units[unit]);
    return text;
}

// A table of the stages, a line each, within 80 columns with the prefix.
void AddStages(const RunSummary& s, const std::string& prefix, std::string* out) {
    char line[256];
    // The widths here must match those of the row format below, or the headings drift from their
    // columns.
    std::snprintf(line, sizeof line, "%s%-5s %6s %-11s %-7s %-4s %6s %6s %6s %6s\n", prefix.c_str(), "stage",
                  "length", "target/s", "reached", "held", "p50", "p99", "svc50", "svc99");
    *out += line;
    for (const StageFigures& st : s.stages) {
        char length[16];
        std::snprintf(length, sizeof length, "%.1fs", st.seconds);
        // A stage with a constant rate shows one figure, a ramp its two ends joined by a hyphen.
        const std::string target = st.fromPerSecond == st.toPerSecond
                                       ? Short(st.toPerSecond)
                                       : Short(st.fromPerSecond) + "-" + Short(st.toPerSecond);
        // Both percentiles at zero are taken as no samples, and the cells show a dash.
        const bool any = st.p99Ns != 0 || st.p50Ns != 0;
        const bool anyService = st.serviceP99Ns != 0 || st.serviceP50Ns != 0;
        // A stage with no measured time shows dashes for reached and held, as there is nothing to
        // judge. The temporary strings behind the c_str() calls live until snprintf returns.
        std::snprintf(
            line, sizeof line, "%s%-5d %6s %-11s %-7s %-4s %6s %6s %6s %6s\n", prefix.c_str(), st.index,
            length, target.c_str(), st.measuredSeconds > 0 ? Short(st.achievedPerSecond).c_str() : "-",
            st.measuredSeconds <= 0 ? "-" : (st.held ? "yes" : "NO"), ShortLatency(st.p50Ns, any).c_str(),
            ShortLatency(st.p99Ns, any).c_str(), ShortLatency(st.serviceP50Ns, anyService).c_str(),
            ShortLatency(st.serviceP99Ns, anyService).c_str());
        *out += line;
    }
}

}  // namespace

bool RateHeld(double expected, uint64_t started, int32_t senders) {
    // Negative when more was started than expected, which counts as held.
    const double shortBy = expected - static_cast<double>(started);
    // The larger allowance counts: a share of the expected requests, or one request for each
    // sender. With 4 senders, 97 started of 100 expected is 3 short and held whatever the share.
    // The second part keeps short spans from failing over a request or so per sender.
    return shortBy <= std::max(RateFigures::kRateTolerance * expected, static_cast<double>(senders));
}

// Needs target, seconds, started and senders filled in first, and must be called again when one of
// them changes. With no measured time the achieved rate is 0, and since nothing was expected the
// rate counts as held.
void RateFigures::Judge() {
    achieved = seconds > 0 ? static_cast<double>(started) / seconds : 0;
    held = RateHeld(target * seconds, started, senders);
}

std::string FormatSummary(const RunSummary& s, const std::string& prefix) {
    std::string out;
    char line[512];
    // A value too long for the line goes on under itself.
    const std::string under = prefix + std::string(kLabelColumns + 1, ' ');
    // Callers often pass the shared buffer line as the value, and add overwrites that buffer with
    // the label. This works because the value parameter is a std::string, so the buffer is copied
    // before the body runs. A const char* parameter would print the label in place of the value.
    auto add = [&](const char* label, const std::string& value) {
        std::snprintf(line, sizeof(line), "%s%-*s ", prefix.c_str(), static_cast<int>(kLabelColumns), label);
        out += WrapLines(line, under, value);
    };
    out += prefix + "summary\n";
    add("test mode", std::string(ModeName(s.mode)) + " (send_flag " + std::to_string(s.sendFlag) + ")");
    add("chain", s.chain);
    std::snprintf(line, sizeof(line), "%.2f s (%s)", s.durationSeconds,
                  s.stoppedBy == "duration" ? "run to its end" : ("stopped by " + s.stoppedBy).c_str());
    add("duration", line);
    if (s.warmupSeconds > 0) {
        // The parenthesis stays open here, as a benchmark adds its left-out reports before it is
        // closed.
        std::snprintf(line, sizeof(line), "first %.2f s left out (%llu answers", s.warmupSeconds,
                      static_cast<unsigned long long>(s.answeredInWarmup));
        std::string text = line;
        if (s.mode == "bench")
            text += ", " + std::to_string(s.moduleFigures.benchReportsInWarmup) + " benchmark reports";
        add("warm-up", text + ")");
    }
    if (s.mode == "bench") {
        const ModuleFigures& m = s.moduleFigures;
        // Two cases are kept apart: the module's lines never reached the host, so nothing is
        // known, or they did but held no report after the warm-up.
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
    // An unpaced run has no schedule to be compared with, so the target and achieved rates are
    // left out.
    if (s.rate.Paced()) {
        add("target rate", FormatExactRate(s.rate.target) + "/s over " + std::to_string(s.rate.senders) +
                               (s.rate.senders == 1 ? " sender" : " senders") +
                               (s.rate.staged ? ", the stages' mean" : ""));
        std::snprintf(line, sizeof(line), "%s (%.1f%% below; %llu requests in %.2f s)",
                      Rate(s.rate.achieved).c_str(), s.rate.BelowTargetPercent(),
                      static_cast<unsigned long long>(s.rate.started), s.rate.seconds);
        add("achieved rate", line);
        // Printed just on failure; a held rate adds no row.
        if (!s.rate.held) add("rate held", "NO: the senders fell behind the schedule");
    }
    if (!s.stages.empty()) AddStages(s, prefix, &out);
    CLatencyHistogram::Summary latency = s.latency.Summarize();
    // Percentiles of an empty histogram would mean nothing, so one line says so. The service times
    // below are treated alike.
    if (latency.count == 0) {
        add("latency", "no request lifetimes recorded");
    } else {
        if (s.rate.Paced()) add("latency from", "each request's intended start (its slot)");
        add("latency p50", FormatLatency(latency.p50));
        add("latency p90", FormatLatency(latency.p90));
        add("latency p99", FormatLatency(latency.p99));
        add("latency p99.9", FormatLatency(latency.p999));
        add("latency max", FormatLatency(latency.max));
        add("latency samples", std::to_string(latency.count));
    }
    // Given just for paced runs, where latency runs from the slot and so includes time spent
    // waiting behind the schedule; service time runs from the real start.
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
    // Left out when the module's lines were not seen, since a 0 would then claim there were no
    // errors.
    if (s.moduleFigures.linesSeen) add("module error lines", std::to_string(s.moduleFigures.errorLines));
    // The total with its parts. Refused puts and refused forwards are added together here, though
    // they have separate rows above.
    std::snprintf(line, sizeof(line), "%llu (refused %llu, timed out %llu, other lines %llu)",
                  static_cast<unsigned long long>(s.Errors()),
                  static_cast<unsigned long long>(s.refusedPuts + s.refusedForwards),
                  static_cast<unsigned long long>(s.timedOut),
                  static_cast<unsigned long long>(s.OtherErrorLines()));
    add("errors", line);
    for (const auto& [label, value] : s.extraLines) add(label.c_str(), value);
    // Shown even at zero, so a reader can see that it was checked; a value other than zero gets a
    // note beside it, as do the counts below.
    add("live messages", std::to_string(s.liveMessages) + (s.liveMessages == 0 ? "" : "  (LEAK: must be 0)"));
    add("live packers", std::to_string(s.livePackers) + (s.livePackers == 0 ? "" : "  (must be 0)"));
    add("bodies not kept", std::to_string(s.bodiesNotKept) + (s.bodiesNotKept == 0 ? "" : "  (must be 0)"));
    // A negative count prints no row.
    if (s.threadsLeft >= 0)
        add("threads left", std::to_string(s.threadsLeft) + (s.threadsLeft == 0 ? "" : "  (must be 0)"));
    return out;
}

}  // namespace plexa_host
