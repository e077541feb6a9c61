#include "host/cli/report_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "host/results/output_paths.h"
#include "host/results/run_report.h"
#include "host/results/run_view.h"

namespace plexa_host {

CLI::App* AddReportCommand(CLI::App& app, ReportOptions* options) {
    CLI::App* report = app.add_subcommand(
        "report",
        "Write one HTML file that shows runs from their JSON summaries (--json): warnings first, then\n"
        "their settings, figures and charts, runs of one kind overlaid, others apart. It opens\n"
        "offline in any browser; a conducted run's agents and a sweep's steps are shown with it.");
    report->footer(
        "\nExamples:\n"
        "  plexa-host report run.json -o run.html\n"
        "  plexa-host report before.json after.json -o compare.html\n"
        "  plexa-host report all.json all.gen1.json all.gen2.json -o conducted.html\n"
        "\nThe charts are drawn by Debian's libjs-chart.js, inlined into the page;\n"
        "PLEXA_CHART_JS names another copy of the library.\n");
    report->add_option("RUN.json", options->inputs, "Run summaries to show")
        ->type_name("")
        ->required()
        ->check(CLI::ExistingFile);
    report->add_option("-o,--output", options->output, "The HTML file to write")
        ->type_name("FILE")
        ->required();
    return report;
}

int RunReport(const ReportOptions& options) {
    std::vector<Json> documents;
    std::vector<std::string> names;
    std::string error;
    if (!ReadSummaryFiles(options.inputs, &documents, &names, &error)) {
        std::fprintf(stderr, "[report] %s\n", error.c_str());
        return 2;
    }
    if (!OutputPathUsable(options.output, &error)) {
        std::fprintf(stderr, "[report] -o %s: %s\n", options.output.c_str(), error.c_str());
        return 2;
    }
    if (!WriteReport(documents, names, options.output, &error)) {
        std::fprintf(stderr, "[report] %s\n", error.c_str());
        return 4;
    }
    std::printf("[report] %s\n", options.output.c_str());
    return 0;
}

}  // namespace plexa_host
