#include "host/run/start_checks.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/run/output_paths.h"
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
                   {"--hdr-log", options.hdrLogFile}};
    for (const auto& output : outputs) usable &= CheckOutputPath(output.option, output.path);
    // Two outputs in one file would leave only the last one written.
    const size_t count = sizeof outputs / sizeof outputs[0];
    for (size_t i = 0; i < count; ++i) {
        for (size_t j = i + 1; j < count; ++j) {
            if (outputs[i].path.empty() || outputs[j].path.empty() ||
                !SameFile(outputs[i].path, outputs[j].path))
                continue;
            std::fprintf(
                stderr, "[plexa-host] error: %s %s and %s %s name the same file; give each its own\n",
                outputs[i].option, outputs[i].path.c_str(), outputs[j].option, outputs[j].path.c_str());
            usable = false;
        }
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
