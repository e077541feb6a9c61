#include "host/run/start_checks.h"

#include <cstdio>

#include "host/results/output_paths.h"
#include "host/results/run_report.h"
#include "host/run/settings_check.h"

namespace plexa_host {

namespace {

// The text the chain was parsed from, for lines and columns; "" when it cannot be read again.
std::string ChainText(const RunOptions& options) {
    if (options.chainFile.empty()) return DefaultChainText();
    std::string text;
    if (std::FILE* file = std::fopen(options.chainFile.c_str(), "rb")) {
        char chunk[65536];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
        std::fclose(file);
    }
    return text;
}

}  // namespace

bool CheckBeforeStart(const RunOptions& options, const Chain& chain) {
    const SettingsReport report =
        CheckChainSettings(chain, ChainText(options), options.argOverrides, options.answerOverrides);
    bool usable = ReportSettings(report, options.strict);
    if (options.rate > 0 && chain.mode == "bench") {
        std::fprintf(
            stderr, "[plexa-host] error: --rate %g: nobody reads it: the codec benchmark sends no requests\n",
            options.rate);
        usable = false;
    }
    const struct {
        const char* option;
        const std::string& path;
    } outputs[] = {{"--json", options.jsonFile},
                   {"--module-log", options.moduleLog},
                   {"--csv", options.csvFile},
                   {"--hdr-log", options.hdrLogFile},
                   {"--report", options.reportFile}};
    for (const auto& output : outputs) usable &= CheckOutputPath(output.option, output.path);
    // The report needs the chart library: missing, it is said now, not after the run.
    std::string library, problem;
    if (!options.reportFile.empty() && !ReadChartLibrary(&library, &problem)) {
        std::fprintf(stderr, "[plexa-host] error: --report %s: %s\n", options.reportFile.c_str(),
                     problem.c_str());
        usable = false;
    }
    return usable;
}

bool CheckOutputPath(const char* option, const std::string& path) {
    if (path.empty()) return true;
    std::string problem;
    if (OutputPathUsable(path, &problem)) return true;
    std::fprintf(stderr, "[plexa-host] error: %s %s: %s\n", option, path.c_str(), problem.c_str());
    return false;
}

}  // namespace plexa_host
