// plexa-host's `report` subcommand: the HTML report of runs from their JSON
// summaries (host/results/run_report.h writes it).
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace plexa_host {

struct ReportOptions {
    std::vector<std::string> inputs;
    std::string output;
};

CLI::App* AddReportCommand(CLI::App& app, ReportOptions* options);

// 0 written, 2 an input missing or no summary, 4 the report not written
// (the chart library missing, the file not writable).
int RunReport(const ReportOptions& options);

}  // namespace plexa_host
