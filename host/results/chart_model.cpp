/*
 * Turns the results of runs into plain chart data (axes with labelled ticks, lines, shaded spans
 * and marks) and draws nothing itself. GroupCharts sorts the runs it is given and hands them to
 * one builder per picture. A builder gathers its lines first, keeping track of the extremes on the
 * way, and makes its axes from those extremes afterwards. AgentsChart reuses the throughput
 * builder and then replaces its y axis. Where a line has tips they run parallel to its points, so
 * the two must be pushed together. Nothing is kept between calls.
 */
#include "host/results/chart_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "host/results/figure_format.h"
#include "host/results/summary_merge.h"

namespace plexa_host {

namespace {

using Style = ChartLine::Style;

// 1, 2 or 5 times a power of ten: the step of at most `most` ticks over `range`.
double NiceStep(double range, int most) {
    // The range must be above zero for the logarithm to exist; LinearAxis sees to that. For a
    // range of 100 and 6 ticks the raw step is 16.7 and the magnitude 10; 2 is the first factor to
    // reach 95% of the raw step, so the step is 20.
    const double raw = range / most;
    const double magnitude = std::pow(10, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        // A little over `most` ticks is better than twice the room.
        if (m * magnitude >= raw * 0.95) return m * magnitude;
    return 10 * magnitude;
}

template <typename Label>
ChartAxis LinearAxis(std::string title, double max, Label label) {
    ChartAxis axis;
    axis.title = std::move(title);
    // The negated test catches a NaN along with zero and negative values, so a chart without data
    // still gets an axis from 0 to 1.
    if (!(max > 0)) max = 1;
    // With 60.1 seconds the step is 10, and 6.01 less 0.02 rounds up to 6, so the axis ends at 60.
    // With 60.3 seconds it ends at 70.
    const double step = NiceStep(max, 6);
    // A sliver past the last tick (a run's last milliseconds) is left out rather than a tick added.
    axis.max = std::max(step, std::ceil(max / step - 0.02) * step);
    // The ticks come from repeated addition, so the slack keeps the last one when rounding carries
    // it just past the end.
    for (double v = 0; v <= axis.max * (1 + 1e-9); v += step) axis.ticks.emplace_back(v, label(v));
    return axis;
}

// Decades between `low` and `high`, with 2 and 5 between them when the range is short.
template <typename Label>
ChartAxis LogAxis(std::string title, double low, double high, Label label) {
    ChartAxis axis;
    axis.title = std::move(title);
    axis.log = true;
    // Callers start from 1e300 and 0 as extremes and may have found one value or none. The two
    // tests still give a range, one that ends at ten times its start.
    if (!(low > 0)) low = 1;
    if (!(high > low)) high = low * 10;
    axis.min = std::pow(10, std::floor(std::log10(low)));
    axis.max = std::pow(10, std::ceil(std::log10(high)));
    if (axis.max <= axis.min) axis.max = axis.min * 10;
    // Values from 2000 to 50000 give an axis from 1000 to 100000, a ratio of 100, so 2 and 5 are
    // marked as well. A ratio of 1000 gets powers of ten only. Multiples past the end are dropped,
    // so the last decade adds just its first tick.
    const bool short_ = axis.max / axis.min <= 100;
    for (double decade = axis.min; decade <= axis.max * (1 + 1e-9); decade *= 10) {
        for (double m : {1.0, 2.0, 5.0}) {
            const double v = decade * m;
            if ((m == 1 || short_) && v <= axis.max * (1 + 1e-9)) axis.ticks.emplace_back(v, label(v));
        }
    }
    return axis;
}

std::string SecondsLabel(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", s);
    return text;
}

std::string RateLabel(double v) { return v == 0 ? "0" : FormatPerSecondTick(v); }

// The percentile a point of the scale of nines stands for, with as many figures as its nines.
std::string PercentileText(double x) {
    const double p = 100 * (1 - std::pow(10, -x));
    // One decimal for each nine after the second: x = 2 gives "99", x = 3 gives "99.9" and x = 2.5
    // gives "99.7". The 1e-9 stops a whole x with a rounding error from gaining a digit.
    const int digits = std::clamp(static_cast<int>(std::ceil(x - 1e-9)) - 2, 0, 7);
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, p);
    return text;
}

ChartAxis NinesAxis(double end) {
    ChartAxis axis;
    axis.title = "percentile (each step right is one more nine)";
    axis.min = 0;
    axis.max = end;
    axis.ticks.emplace_back(0, "0");
    axis.ticks.emplace_back(std::log10(2.0), "50");
    // Stops short of `end`, so a whole-numbered end carries the "max" tick alone and not a
    // percentile as well.
    for (int k = 1; k < end; ++k) axis.ticks.emplace_back(k, PercentileText(k));
    axis.ticks.emplace_back(end, "max");
    return axis;
}

// A second's rate is an average over its length, so its point sits in the middle of it and not at
// its start.
double Mid(const ViewSecond& s) { return s.t + s.seconds / 2; }

Chart Throughput(const std::vector<const RunView*>& runs) {
    // Needs at least one run, and takes the wording for all of them from the first; hence a group
    // must hold one kind of run.
    const bool bench = runs.front()->mode == "bench";
    Chart c;
    c.id = "throughput";
    c.title = bench ? "Cycles per second, second by second" : "Answers per second, second by second";
    double maxT = 0, maxY = 0, warmup = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const RunView& r = *runs[i];
        ChartLine line{r.legend, Style::Seconds, static_cast<int>(i), {}, {}};
        ChartLine target{r.name + ": target rate", Style::Dashed, static_cast<int>(i), {}, {}};
        for (const ViewSecond& s : r.series) {
            line.points.push_back({Mid(s), s.perSecond});
            line.tips.push_back(SecondsLabel(std::round(s.t)) + ": " + FormatPerSecond(s.perSecond));
            // A negative target means that the second had none. A run without any target gets no
            // dashed line, since the line is only added when it has points.
            if (s.target >= 0) {
                target.points.push_back({Mid(s), s.target});
                target.tips.push_back("target " + FormatPerSecond(s.target));
                maxY = std::max(maxY, s.target);
            }
            maxT = std::max(maxT, s.t + s.seconds);
            maxY = std::max(maxY, s.perSecond);
        }
        warmup = std::max(warmup, r.warmupSeconds);
        c.lines.push_back(std::move(line));
        if (!target.points.empty()) c.lines.push_back(std::move(target));
        // Runs of one group may start their stages at the same times. A position is marked once,
        // with the label of the first run that has it.
        for (const auto& mark : r.stageStarts)
            if (std::none_of(c.marks.begin(), c.marks.end(),
                             [&](const auto& m) { return m.first == mark.first; }))
                c.marks.push_back(mark);
    }
    c.x = LinearAxis("seconds since the start", maxT, SecondsLabel);
    c.y = LinearAxis(bench ? "cycles per second" : "answers per second", maxY * 1.1, RateLabel);
    if (warmup > 0) {
        c.shaded.emplace_back(0, warmup);
        c.shadedLabel = "warm-up";
    }
    return c;
}

// `line` comes in with its label, style and colour set and is filled here. The caller's `low` and
// `high` are only ever widened, so several spectra can share one latency axis. Without corners no
// line is added.
void AddSpectrum(const std::vector<Bucket>& buckets, double end, ChartLine line, Chart* c, double* low,
                 double* high) {
    const Spectrum s = SpectrumOf(buckets, end);
    for (size_t k = 0; k < s.corners.size(); ++k) {
        const auto& [x, ns] = s.corners[k];
        line.points.push_back({x, ns});
        const bool last = k + 1 == s.corners.size();
        line.tips.push_back((last ? std::string("max") : "p" + PercentileText(x)) + ": " +
                            FormatLatencyUtf8(static_cast<uint64_t>(ns)));
        *low = std::min(*low, ns);
        *high = std::max(*high, ns);
    }
    if (!line.points.empty()) c->lines.push_back(std::move(line));
}

Chart Latency(const std::vector<const RunView*>& runs) {
    Chart c;
    c.id = "latency";
    c.title = "Latency by percentile, after the warm-up";
    // The run with the most values decides where the percentile axis ends, and every spectrum is
    // built to that same end, so that the lines can be compared point for point across runs.
    uint64_t most = 0;
    for (const RunView* r : runs) {
        uint64_t n = 0;
        for (const Bucket& b : r->latency) n += b.count;
        most = std::max(most, n);
    }
    const double end = SpectrumEnd(most);
    double low = 1e300, high = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const RunView& r = *runs[i];
        const int color = static_cast<int>(i);
        AddSpectrum(r.latency, end,
                    {r.legend + (r.paced ? ", from the intended start" : ""), Style::Line, color, {}, {}}, &c,
                    &low, &high);
        if (r.paced)
            AddSpectrum(r.service, end, {r.name + ": service time", Style::Dashed, color, {}, {}}, &c, &low,
                        &high);
    }
    c.x = NinesAxis(end);
    c.y = LogAxis("latency", low, high, FormatLatencyTick);
    return c;
}

// The p99s against the rate: the paced runs together, or one sweep's steps.
struct RatePoint {
    double target, p99, service;
    bool held;
};

// Each sweep is a set of its own, while all paced runs together form one set with a point per run.
// Runs of neither kind are passed over. The extremes of rate and latency must be complete before
// the axes are made.
Chart LatencyVsRate(const std::vector<const RunView*>& runs) {
    Chart c;
    c.id = "latency_vs_rate";
    c.title = "Latency p99 against the target rate, open loop";
    std::vector<std::pair<std::string, std::vector<RatePoint>>> sets;
    std::vector<RatePoint> paced;
    for (const RunView* r : runs) {
        if (r->mode == "sweep") {
            std::vector<RatePoint> steps;
            for (const SweepPoint& s : r->sweep) steps.push_back({s.target, s.p99Ns, s.serviceP99Ns, s.held});
            sets.emplace_back(r->name + ": ", std::move(steps));
        } else if (r->paced) {
            paced.push_back({r->target, r->p99Ns, r->serviceP99Ns, r->held});
        }
    }
    // The paced runs need a prefix only to tell them from sweeps. The next line then drops the
    // prefix of a set that stands alone.
    if (!paced.empty()) sets.emplace_back(sets.empty() ? "" : "runs: ", std::move(paced));
    if (sets.size() == 1 && sets.front().first != "") sets.front().first = "";
    double low = 1e300, high = 0, lowRate = 1e300, highRate = 0;
    int color = 0;
    ChartLine notHeld{"rate not held", Style::Rings, kWrongColor, {}, {}};
    for (auto& [prefix, points] : sets) {
        std::sort(points.begin(), points.end(),
                  [](const RatePoint& a, const RatePoint& b) { return a.target < b.target; });
        // Two colours go to each set here, one per line, unlike the throughput chart, where a
        // run's lines share a colour.
        ChartLine p99{prefix + "p99 from the intended start", Style::Points, color++, {}, {}};
        ChartLine service{prefix + "p99 service time", Style::Points, color++, {}, {}};
        for (const RatePoint& p : points) {
            const std::string at = " at " + FormatPerSecond(p.target);
            // The latency axis is logarithmic and zero has no place on it, so points are lifted to
            // at least 1 ns. The tip still tells the measured value.
            p99.points.push_back({p.target, std::max(p.p99, 1.0)});
            p99.tips.push_back("p99 " + FormatLatencyUtf8(static_cast<uint64_t>(p.p99)) + at);
            service.points.push_back({p.target, std::max(p.service, 1.0)});
            service.tips.push_back("service p99 " + FormatLatencyUtf8(static_cast<uint64_t>(p.service)) + at);
            if (!p.held) {
                notHeld.points.push_back({p.target, std::max(p.p99, 1.0)});
                notHeld.tips.push_back("not held" + at);
            }
            low = std::min({low, std::max(p.p99, 1.0), std::max(p.service, 1.0)});
            high = std::max({high, p.p99, p.service});
            lowRate = std::min(lowRate, p.target);
            highRate = std::max(highRate, p.target);
        }
        c.lines.push_back(std::move(p99));
        c.lines.push_back(std::move(service));
    }
    // A second pass, because the bound's line needs the highest rate of all sets.
    for (const RunView* r : runs) {
        if (r->mode != "sweep") continue;
        if (r->sweepBoundNs > 0) {
            // The right end at twice the highest rate is provisional: it is moved to the axis' end
            // once that is known. That step finds the line by its dashed style and its two points,
            // so another dashed line of two points in this chart would be moved too.
            c.lines.push_back(
                {r->name + ": p99 bound " + FormatLatencyUtf8(static_cast<uint64_t>(r->sweepBoundNs)),
                 Style::Dashed,
                 kBoundColor,
                 {{0, r->sweepBoundNs}, {highRate * 2, r->sweepBoundNs}},
                 {}});
            low = std::min(low, r->sweepBoundNs);
            high = std::max(high, r->sweepBoundNs);
        }
        // The knee keeps its own rate as x and borrows the p99 of the nearest step as y; of two
        // equally near steps the earlier one counts.
        if (r->sweepKnee > 0) {
            // The knee on the p99 line: the step nearest to it.
            double p99 = 0, best = 1e300;
            for (const SweepPoint& s : r->sweep)
                if (std::fabs(s.target - r->sweepKnee) < best)
                    best = std::fabs(s.target - r->sweepKnee), p99 = s.p99Ns;
            c.lines.push_back({r->name + ": knee at " + FormatPerSecond(r->sweepKnee),
                               Style::Marker,
                               kKneeColor,
                               {{r->sweepKnee, std::max(p99, 1.0)}},
                               {"knee " + FormatPerSecond(r->sweepKnee)}});
        }
    }
    if (!notHeld.points.empty()) c.lines.push_back(std::move(notHeld));
    // A range of rates wider than twenty to one reads better on a log scale.
    if (lowRate > 0 && highRate > 20 * lowRate)
        c.x = LogAxis("target rate", lowRate / 1.5, highRate * 1.5, RateLabel);
    else
        c.x = LinearAxis("target rate", highRate * 1.15, RateLabel);
    c.y = LogAxis("p99 latency", low / 1.5, high * 1.5, FormatLatencyTick);
    // The bound's line ends at the axis.
    for (ChartLine& line : c.lines)
        if (line.style == Style::Dashed && line.points.size() == 2) line.points[1][0] = c.x.max;
    return c;
}

}  // namespace

// Charts come in a fixed order: throughput, latency, latency against rate. No runs give no charts.
std::vector<Chart> GroupCharts(const std::vector<const RunView*>& runs) {
    std::vector<Chart> charts;
    if (runs.empty()) return charts;
    std::vector<const RunView*> measured;
    int paced = 0;
    bool sweep = false;
    for (const RunView* r : runs) {
        // A sweep joins the second-by-second charts only when it has a series; its steps go to the
        // rate chart in either case.
        if (r->mode == "sweep") {
            sweep = true;
            if (!r->series.empty()) measured.push_back(r);
            continue;
        }
        measured.push_back(r);
        paced += r->paced ? 1 : 0;
    }
    if (!measured.empty()) charts.push_back(Throughput(measured));
    if (!measured.empty() && measured.front()->mode != "bench") {
        Chart latency = Latency(measured);
        if (!latency.lines.empty()) charts.push_back(std::move(latency));
    }
    if (paced >= 1 || sweep) charts.push_back(LatencyVsRate(runs));
    return charts;
}

// Needs at least one agent, because Throughput reads the first run.
Chart AgentsChart(const RunView& merged, const std::vector<const RunView*>& agents) {
    std::vector<const RunView*> runs = agents;
    Chart c = Throughput(runs);
    c.id = "agents";
    c.title = "Answers per second of each agent";
    // The agents use colours 0 to n - 1, so the total takes n: with three agents it is 3.
    ChartLine all{merged.name + ": all agents", Style::Dashed, static_cast<int>(agents.size()), {}, {}};
    double maxY = 0;
    for (const ViewSecond& s : merged.series) {
        all.points.push_back({Mid(s), s.perSecond});
        all.tips.push_back(SecondsLabel(std::round(s.t)) + ": " + FormatPerSecond(s.perSecond));
        maxY = std::max(maxY, s.perSecond);
    }
    // Throughput fitted the y axis to single agents, and the total can stand far above them. The
    // highest value is therefore sought over all lines, targets included, and the axis made anew.
    for (ChartLine& line : c.lines)
        for (const auto& p : line.points) maxY = std::max(maxY, p[1]);
    if (!all.points.empty()) c.lines.push_back(std::move(all));
    c.y = LinearAxis("answers per second", maxY * 1.1, RateLabel);
    return c;
}

const char* ChartColor(int index) {
    static const char* const kRuns[] = {"#1f6fb4", "#e8710a", "#2a9d3b", "#8e44ad",
                                        "#b8860b", "#17a2b8", "#d63384"};
    switch (index) {
        case kKneeColor:
            return "#000000";
        case kBoundColor:
            return "#7f7f7f";
        case kWrongColor:
            return "#d62728";
        default:
            // Colours repeat after seven runs, so index 7 looks like index 0. A negative index
            // without a case of its own falls back to the first colour.
            return kRuns[(index < 0 ? 0 : index) % 7];
    }
}

std::string GroupSlug(const std::string& group) {
    std::string slug;
    for (char ch : group) {
        // The cast matters: the character functions are undefined for negative values, which a
        // plain char can hold for bytes above 127. Other characters collapse into one dash, never
        // at either end, so "Async, in-process" becomes "async-in-process" and a name of symbols
        // alone becomes empty.
        const bool keep = std::isalnum(static_cast<unsigned char>(ch)) != 0;
        if (keep)
            slug += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        else if (!slug.empty() && slug.back() != '-')
            slug += '-';
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug;
}

}  // namespace plexa_host
