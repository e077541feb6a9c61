/*
 * Totals the benchmark threads' cycles and rates.
 */
#include "host/results/module_figures.h"

namespace plexa_host {

uint64_t ModuleFigures::CyclesTotal() const {
    uint64_t total = 0;
    for (const auto& entry : bench) total += entry.second.cycles;
    return total;
}

// Summed thread by thread because intervals may differ: 1000 cycles in 500 ms and 3000 in 1000 ms
// give 5000.
double ModuleFigures::CyclesPerSecond() const {
    double total = 0;
    for (const auto& entry : bench) total += entry.second.CyclesPerSecond();
    return total;
}

}  // namespace plexa_host
