// The report of one run: reads results.tsv from `dir`, prints the markdown
// table (each figure, the peer's or the ceiling's, their ratio and the goal)
// with the machine it ran on, and writes throughput.dat for the plots.
#pragma once

#include <string>

namespace plexa_bench {

// false when the figures file is missing or holds none of the main figures.
bool WriteReport(const std::string& dir);

}  // namespace plexa_bench
