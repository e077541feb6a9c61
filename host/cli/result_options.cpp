#include "host/cli/result_options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/run/host_settings.h"

namespace plexa_host {

namespace {

constexpr char kRunGroup[] = "Run";
constexpr char kOutputGroup[] = "Output";
constexpr char kThresholdGroup[] = "Thresholds (a run that misses one exits with 5)";

bool ParseNumber(const std::string& text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(*value) && *value >= 0 && *value < 1e15;
}

}  // namespace

bool ParseDuration(const std::string& text, double* seconds) {
    static const struct {
        const char* unit;
        double scale;
    } kUnits[] = {{"ns", 1e-9}, {"us", 1e-6}, {"ms", 1e-3}, {"s", 1.0}};
    for (const auto& u : kUnits) {
        const size_t length = std::strlen(u.unit);
        if (text.size() <= length || text.compare(text.size() - length, length, u.unit) != 0) continue;
        double value = 0;
        if (!ParseNumber(text.substr(0, text.size() - length), &value)) return false;
        *seconds = value * u.scale;
        return true;
    }
    return false;
}

void AddResultOptions(CLI::App& app, RunOptions* options) {
    app.add_option("--warmup", options->warmupSeconds,
                   "Leave the first SECONDS out of the figures and histograms (default 1\n"
                   "for a run longer than 5 s or until Ctrl-C, else 0), e.g. --warmup 3")
        ->type_name("SECONDS")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                double value = 0;
                return ParseNumber(text, &value) && value < kLongestWarmupSeconds
                           ? std::string()
                           : "'" + text + "' is not 0 or more seconds";
            },
            ""))
        ->group(kRunGroup);
    app.add_option("--rate", options->rate,
                   "Send N requests a second in all, spread over the senders, each on\n"
                   "a fixed schedule; latency then runs from each request's intended\n"
                   "start, beside its service time (default: the chain's <host rate>,\n"
                   "else as fast as the windows allow), e.g. --rate 50000")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                double value = 0;
                std::string problem;
                return ParseRate(text, &value, &problem) ? std::string() : problem;
            },
            ""))
        ->group(kRunGroup);
    app.add_option("--csv", options->csvFile,
                   "Write the time series, one line a second, as CSV to FILE (default:\n"
                   "none; checked before the start), e.g. --csv run.csv")
        ->type_name("FILE")
        ->group(kOutputGroup);
    app.add_option("--hdr-log", options->hdrLogFile,
                   "Write each second's latency histogram in the HdrHistogram log\n"
                   "format to FILE (default: none), e.g. --hdr-log run.hlog")
        ->type_name("FILE")
        ->group(kOutputGroup);
    app.add_option("--min-rate", options->thresholds.minRate,
                   "Fail when answers/s (codec benchmark: cycles/s) after the warm-up\n"
                   "are below N (default: no limit), e.g. --min-rate 100000")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                double value = 0;
                return ParseNumber(text, &value) ? std::string()
                                                 : "'" + text + "' is not a rate of 0 or more";
            },
            ""))
        ->group(kThresholdGroup);
    app.add_option_function<std::string>(
           "--max-p99",
           [options](const std::string& text) { ParseDuration(text, &options->thresholds.maxP99Seconds); },
           "Fail when the latency p99 after the warm-up is above DURATION, with\n"
           "its unit: ns, us, ms or s (default: no limit), e.g. --max-p99 2ms")
        ->type_name("DURATION")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                double value = 0;
                return ParseDuration(text, &value)
                           ? std::string()
                           : "'" + text + "' is not a duration with its unit (ns, us, ms or s)";
            },
            ""))
        ->group(kThresholdGroup);
    app.add_option("--max-errors", options->thresholds.maxErrors,
                   "Fail when refused and timed-out requests and the client's error\n"
                   "lines add up to more than N (default: no limit), e.g. --max-errors 0")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber.description(""))
        ->group(kThresholdGroup);
    app.add_option("--max-late", options->thresholds.maxLate,
                   "Fail when more than N replies came after their request's time-out (a\n"
                   "bridge's late replies: a slow or stalled serve; default: no limit)")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber.description(""))
        ->group(kThresholdGroup);
}

}  // namespace plexa_host
