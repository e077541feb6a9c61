// The pictures of runs, drawn the same by gnuplot (plot, PNG files) and by
// the chart library of the HTML report: axes with their ticks already
// placed and labelled in people's units (figure_format.h), lines of points,
// shaded spans and marks. A group holds runs of one kind only.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "host/results/run_view.h"

namespace plexa_host {

struct ChartAxis {
    std::string title;
    double min = 0, max = 1;
    bool log = false;
    std::vector<std::pair<double, std::string>> ticks;  // position, label
};

struct ChartLine {
    // Seconds: a line with a dot at each second; Points: dots joined; Rings and
    // Marker: points alone (a rate not held, a knee).
    enum class Style { Line, Seconds, Dashed, Points, Rings, Marker };
    std::string label;
    Style style = Style::Line;
    int color = 0;  // the run's colour: one per run of a chart, the same in its lines
    std::vector<std::array<double, 2>> points;
    std::vector<std::string> tips;  // what a point says when pointed at; empty: none
};

struct Chart {
    std::string id;  // "throughput", "latency", "latency_vs_rate", "agents" (+ the group's suffix)
    std::string title;
    ChartAxis x, y;
    std::vector<ChartLine> lines;
    std::vector<std::pair<double, double>> shaded;  // x spans, e.g. the warm-up
    std::string shadedLabel;
    std::vector<std::pair<double, std::string>> marks;  // x positions with a label (stage starts)
};

// The charts of one group of runs: throughput second by second (with each
// paced run's target), the latency spectrum (both latencies of a paced run;
// none for the codec benchmark), and the p99s against the rate for paced
// runs or a sweep.
std::vector<Chart> GroupCharts(const std::vector<const RunView*>& runs);

// A conducted run's agents, each its own throughput line.
Chart AgentsChart(const RunView& merged, const std::vector<const RunView*>& agents);

// Line colours beside the runs' own (0, 1, ...).
inline constexpr int kKneeColor = -1, kBoundColor = -2, kWrongColor = -3;
// The colour of a line's `color` as "#rrggbb".
const char* ChartColor(int index);

// A short name of a group for file names: "async-in-process-lifetime".
std::string GroupSlug(const std::string& group);

}  // namespace plexa_host
