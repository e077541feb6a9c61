// The HTML report of one run or many: a single file that opens offline and
// asks nothing of any network (the chart library is inlined, and the page's
// policy forbids every request). Warnings and missed thresholds at the top;
// then, for each kind of run (mode and latency kind: what merge would add up),
// the runs' identity and settings, their figures side by side, their charts
// overlaid (throughput with the target, the latency spectrum, the p99
// against the rate) and their tables (stages, a sweep's steps, serves,
// agents, benchmark threads). A conducted run's agents are shown with it.
// Every text from a summary is escaped: a hostile summary stays text.
#pragma once

#include <string>
#include <vector>

#include "host/results/run_view.h"

namespace plexa_host {

// Where the chart library is read from: PLEXA_CHART_JS in the environment,
// else the file found when the host was built (Debian's libjs-chart.js).
std::string ChartLibraryPath();
// Its text; false with *error naming the file and the package when it cannot be read.
bool ReadChartLibrary(std::string* text, std::string* error);

// The page for `runs` with `chartLibrary` inlined.
std::string ReportHtml(const std::vector<RunView>& runs, const std::string& chartLibrary);

// The report of the documents (run summaries, a merged or conducted run's,
// a sweep's), each shown under its name, written to `path`; false with
// *error when a document cannot be shown, the library is missing or the
// file cannot be written.
bool WriteReport(const std::vector<Json>& documents, const std::vector<std::string>& names,
                 const std::string& path, std::string* error);

}  // namespace plexa_host
