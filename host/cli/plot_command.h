// `plexa-host plot RUN.json [MORE.json ...] -o DIR`: pictures of one or more
// runs from their JSON summaries, drawn by gnuplot: throughput second by
// second, and the latency percentile spectrum, the runs overlaid with a
// legend so that they compare at a glance. Runs made at target rates
// (--rate) also give the latency against the rate: the p99 from the intended
// start next to the p99 service time, one point a run, so that the knee shows.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace plexa_host {

struct PlotOptions {
    std::vector<std::string> inputs;
    std::string directory;
};

CLI::App* AddPlotCommand(CLI::App& app, PlotOptions* options);

// Draws the inputs' pictures into DIR (plot_pictures.h). 0 done, 2 an input
// that is no run summary, 4 the pictures not made (DIR not writable, gnuplot
// missing or failing).
int RunPlot(const PlotOptions& options);

}  // namespace plexa_host
