#include "host/run/start_checks.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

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
    // Without a chain file the chain came from the default text, so places are looked up there.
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

// Where a path leads: its links followed, also one whose target is not there yet.
std::filesystem::path Destination(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path place = fs::absolute(path, ec);
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(place, ec)); ++hops) {
        const fs::path target = fs::read_symlink(place, ec);
        if (ec) break;
        place = target.is_absolute() ? target : place.parent_path() / target;
    }
    const fs::path resolved = fs::weakly_canonical(place, ec);
    return ec ? place.lexically_normal() : resolved;
}

// Whether two outputs would write one file, each truncating the other's:
// the same regular file (also through a link or another path), or the same
// place for a file still to be made. A device or a FIFO may take several.
bool SameFile(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec))
        return fs::is_regular_file(a, ec) && fs::equivalent(a, b, ec) && !ec;
    return Destination(a) == Destination(b);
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
    // Two outputs in one file would leave only the last one written.
    const size_t count = sizeof outputs / sizeof outputs[0];
    for (size_t i = 0; i < count; ++i) {
        for (size_t j = i + 1; j < count; ++j) {
            const std::string& a = outputs[i].path;
            const std::string& b = outputs[j].path;
            if (a.empty() || b.empty() || a == kStandardOutputName || b == kStandardOutputName ||
                !SameFile(a, b))
                continue;
            std::fprintf(stderr,
                         "[plexa-host] error: %s %s and %s %s name the same file; give each its own\n",
                         outputs[i].option, a.c_str(), outputs[j].option, b.c_str());
            usable = false;
        }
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
    // An output nobody asked for passes without a call to OutputPathUsable.
    if (path.empty()) return true;
    std::string problem;
    if (OutputPathUsable(path, &problem)) return true;
    std::fprintf(stderr, "[plexa-host] error: %s %s: %s\n", option, path.c_str(), problem.c_str());
    return false;
}

}  // namespace plexa_host
