#include "host/cli/result_options.h"

#include <CLI/CLI.hpp>

#include "host/cli/unit_options.h"
#include "host/run/host_settings.h"

namespace plexa_host {

namespace {

constexpr char kRunGroup[] = "Run";
constexpr char kOutputGroup[] = "Output";
constexpr char kThresholdGroup[] = "Thresholds (a run that misses one exits with 6)";

}  // namespace

void AddResultOptions(CLI::App& app, RunOptions* options) {
    app.add_option("--warmup", options->warmupSeconds,
                   "Leave the first DURATION out of the figures and histograms (default 1 s\n"
                   "for a run longer than 5 s or until Ctrl-C, else 0; with --stages 0);\n"
                   "shorter than the run, e.g. --warmup 3s")
        ->type_name("DURATION")
        ->transform(SecondsValue(true))
        ->group(kRunGroup);
    app.add_option("--rate", options->rate,
                   "Send N requests a second in all, spread over the senders, each on\n"
                   "a fixed schedule; latency then runs from each request's intended\n"
                   "start, beside its service time (default: the chain's <host rate>,\n"
                   "else as fast as the windows allow), e.g. --rate 50k")
        ->type_name("N")
        ->transform(RateValue(false))
        ->group(kRunGroup);
    app.add_option_function<std::string>(
           "--stages",
           [options](const std::string& text) {
               std::string problem;
               ParseStages(text, &options->stages, &problem);
           },
           "Stages of rates, DURATION:RATE each: the rate moves linearly from the\n"
           "stage before's (0 before the first) to RATE over DURATION; RATE hold\n"
           "keeps it, a DURATION of 0 jumps. Without --duration the run lasts as\n"
           "long as its stages (default: the chain's <stage>s),\n"
           "e.g. --stages 10s:500k,10s:hold")
        ->type_name("STAGES")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                std::vector<RateStage> stages;
                std::string problem;
                return ParseStages(text, &stages, &problem) ? std::string() : problem;
            },
            ""))
        ->excludes("--rate")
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
    app.add_option("--report", options->reportFile,
                   "Write the HTML report of the run to FILE: its figures and charts in one\n"
                   "page that opens offline (default: none), e.g. --report run.html")
        ->type_name("FILE")
        ->group(kOutputGroup);
    app.add_option("--min-rate", options->thresholds.minRate,
                   "Fail when answers/s (codec benchmark: cycles/s) after the warm-up\n"
                   "are below N (default: no limit), e.g. --min-rate 100k")
        ->type_name("N")
        ->transform(RateValue(true, 1e15))
        ->group(kThresholdGroup);
    app.add_option("--max-p99", options->thresholds.maxP99Seconds,
                   "Fail when the latency p99 after the warm-up is above DURATION, with\n"
                   "its unit: ns, us, ms or s (default: no limit), e.g. --max-p99 2ms")
        ->type_name("DURATION")
        ->transform(LatencyValue())
        ->group(kThresholdGroup);
    app.add_option("--max-errors", options->thresholds.maxErrors,
                   "Fail when refused and timed-out requests and the client's error\n"
                   "lines add up to more than N (default: no limit), e.g. --max-errors 0")
        ->type_name("N")
        ->transform(CountValue())
        ->group(kThresholdGroup);
}

}  // namespace plexa_host
