#include "host/run/start_checks.h"

#include <cstdio>

#include "host/results/output_paths.h"
#include "host/results/run_report.h"
#include "host/run/load_shape.h"
#include "host/run/settings_check.h"
#include "host/text/standard_streams.h"
#include "host/text/unit_values.h"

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
    if ((options.rate > 0 || !options.stages.empty()) && chain.mode == "bench") {
        const std::string option =
            options.stages.empty() ? "--rate " + PlainNumber(options.rate) : "--stages";
        std::fprintf(stderr,
                     "[plexa-host] error: %s: nobody reads it: the codec benchmark sends no requests\n",
                     option.c_str());
        usable = false;
    }
    if (options.rate > 0 && !options.stages.empty()) {
        std::fprintf(stderr, "[plexa-host] error: --rate and --stages: give one of them\n");
        usable = false;
    }
    // A warm-up that covers the whole run would leave nothing to measure: said now, not after the run.
    const LoadShape shape = ChooseLoadShape(options, chain);
    if (shape.durationSeconds > 0 && shape.warmupSeconds >= shape.durationSeconds) {
        std::fprintf(stderr,
                     "[plexa-host] error: --warmup %g s is not shorter than the run (%g s%s): nothing would "
                     "be measured\n",
                     shape.warmupSeconds, shape.durationSeconds, shape.endsWithStages ? ", its stages" : "");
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
    int onStandardOutput = 0;
    for (const auto& output : outputs) onStandardOutput += output.path == kStandardOutputName ? 1 : 0;
    if (onStandardOutput > 1) {
        std::fprintf(stderr,
                     "[plexa-host] error: only one of --json, --csv and --hdr-log can be written to "
                     "standard output (-)\n");
        usable = false;
    }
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
