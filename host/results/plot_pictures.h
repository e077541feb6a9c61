// The runs' charts (chart_model.h) as PNG pictures drawn by gnuplot, one
// file a chart, with the script that drew them beside them (its data inside).
// Runs of one group share pictures; with several groups each picture's name
// carries its group's ("throughput-sync-in-process-lifetime.png").
#pragma once

#include <string>
#include <vector>

#include "host/results/run_view.h"

namespace plexa_host {

// Writes DIR/plot.gnuplot and runs it; *pictures gets the files drawn.
// false with *error when the script cannot be written or gnuplot fails.
bool DrawPictures(const std::vector<RunView>& runs, const std::string& directory,
                  std::vector<std::string>* pictures, std::string* error);

// A text as a gnuplot string in single quotes, where only a quote needs care.
std::string GnuplotQuoted(const std::string& text);

}  // namespace plexa_host
