// What the host learns from the module's console lines: the only place where
// the codec benchmark's cycles and the client's error lines show. The
// console hands each line over as the module wrote it (GBK bytes, with its
// line end) before it converts or routes it; nothing here changes what is
// printed.
//
// Read is called on the console's thread, the rest on the run's.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/results/module_figures.h"

namespace plexa_host {

class ModuleLineReader {
public:
    // One whole line of the module's, its '\n' included.
    virtual void Read(const std::string& line) = 0;

protected:
    ~ModuleLineReader() = default;
};

class ModuleLineCounter final : public ModuleLineReader {
public:
    void Read(const std::string& line) override;
    // From now on benchmark reports count; those before are the warm-up's.
    void EndWarmup();
    ModuleFigures Figures() const;
    // Cycles reported so far, warm-up included: the time series' count.
    uint64_t CyclesSoFar() const;

private:
    mutable std::mutex m_mutex;
    bool m_warm = false;
    uint64_t m_allCycles = 0;
    ModuleFigures m_figures;
};

// The figures of one benchmark report line; false for any other line.
bool ParseBenchReport(const std::string& line, int32_t* thread, int32_t* cycles, int32_t* intervalMs);

}  // namespace plexa_host
