#include "host/cli/plot_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>

#include "host/results/plot_pictures.h"
#include "host/results/run_view.h"

namespace plexa_host {

CLI::App* AddPlotCommand(CLI::App& app, PlotOptions* options) {
    CLI::App* plot = app.add_subcommand(
        "plot",
        "Draw runs from their JSON summaries (--json) as PNG pictures with gnuplot: throughput\n"
        "second by second with the target rate, the latency percentile spectrum (both latencies\n"
        "of a paced run), and the p99 against the rate for runs at target rates or a sweep;\n"
        "runs of one kind overlaid with a legend, runs of other kinds in pictures of their own.");
    plot->footer("\nExample:\n  plexa-host plot before.json after.json -o plots\n");
    plot->add_option("RUN.json", options->inputs, "Run summaries to draw")
        ->type_name("")
        ->required()
        ->check(CLI::ExistingFile);
    plot->add_option("-o,--output", options->directory,
                     "Folder for the pictures (throughput.png, latency.png, latency_vs_rate.png)\n"
                     "and the gnuplot script that drew them")
        ->type_name("DIR")
        ->required();
    return plot;
}

int RunPlot(const PlotOptions& options) {
    std::vector<Json> documents;
    std::vector<std::string> names;
    std::string error;
    if (!ReadSummaryFiles(options.inputs, &documents, &names, &error)) {
        std::fprintf(stderr, "[plot] %s\n", error.c_str());
        return 2;
    }
    std::vector<RunView> runs;
    for (size_t i = 0; i < documents.size(); ++i) runs.push_back(ReadRunView(documents[i], names[i]));
    std::error_code ec;
    std::filesystem::create_directories(options.directory, ec);
    if (ec) {
        std::fprintf(stderr, "[plot] cannot make %s: %s\n", options.directory.c_str(), ec.message().c_str());
        return 4;
    }
    std::vector<std::string> pictures;
    if (!DrawPictures(runs, options.directory, &pictures, &error)) {
        std::fprintf(stderr, "[plot] %s\n", error.c_str());
        return 4;
    }
    for (const std::string& picture : pictures) std::printf("[plot] %s\n", picture.c_str());
    return 0;
}

}  // namespace plexa_host
