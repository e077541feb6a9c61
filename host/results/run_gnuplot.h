// Runs gnuplot on a script file, without a shell between (the platform's
// part: run_gnuplot_posix.cpp, run_gnuplot_windows.cpp).
#pragma once

#include <string>

namespace plexa_host {

// true when gnuplot ran the script and ended with status 0; else false with
// the reason in *error.
bool RunGnuplot(const std::string& scriptPath, std::string* error);

}  // namespace plexa_host
