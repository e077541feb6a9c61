/*
 * Searches for the highest request rate the chain sustains within a p99 bound, running one
 * complete load test per rate tried. RunSweep first refuses a bad plan, an unusable JSON path, an
 * unreadable chain or the codec benchmark, before any load is sent. SearchKnee then picks the
 * rates and calls runStep, which fills in a SweepStep from the run's summary, or returns false to
 * end the search. The fault status and the stop signal outlive the search and decide the exit
 * status afterwards.
 */
#include "host/run/rate_sweep.h"

#include <cmath>
#include <cstdio>

#include "host/results/output_paths.h"
#include "host/run/chain_file.h"
#include "host/run/exit_status.h"
#include "host/run/load_run.h"
#include "host/run/start_checks.h"
#include "host/run/stop_signal.h"

namespace plexa_host {

namespace {

constexpr char kPrefix[] = "[sweep] ";

}  // namespace

int RunSweep(const SweepOptions& options, const RunConsoleMaker& makeConsole,
             const AnsweringSideMaker& makeSide, const std::function<int(int)>& sideStatus) {
    const SweepPlan& plan = options.plan;
    if (const std::string problem = SweepPlanProblem(plan); !problem.empty()) {
        std::fprintf(stderr, "%serror: %s\n", kPrefix, problem.c_str());
        return kExitUsage;
    }
    if (!CheckOutputPath("--json", options.jsonFile)) return kExitUsage;
    Chain chain;
    std::string error;
    if (!LoadChain(options.run.chainFile, options.run.argOverrides, options.run.answerOverrides, &chain,
                   &error)) {
        std::fprintf(stderr, "%serror: %s\n", kPrefix, error.c_str());
        return kExitUsage;
    }
    if (chain.mode == "bench") {
        std::fprintf(stderr, "%serror: the codec benchmark sends no requests: nothing to sweep\n", kPrefix);
        return kExitUsage;
    }
    std::fprintf(stderr, "%schain %s\n%s%s/s to %s/s: %g s steps after %g s warm-up, p99 <= %s\n", kPrefix,
                 chain.source.c_str(), kPrefix, FormatRate(plan.fromPerSecond).c_str(),
                 FormatRate(plan.toPerSecond).c_str(), options.stepSeconds, options.warmupSeconds,
                 FormatLatency(static_cast<uint64_t>(std::llround(plan.boundP99Seconds * 1e9))).c_str());

    // Set inside runStep and read after the search, because the runner's bool cannot say why it
    // ended.
    int faultStatus = kExitOk;
    const SweepStepRunner runStep = [&](double rate, SweepStep* step) {
        if (StopSignal::Requested()) {
            faultStatus = kExitOk;
            return false;
        }
        // Each step works on a fresh copy, so nothing set for one rate reaches the next. Output
        // files and thresholds are cleared: steps would otherwise write the same files in turn,
        // and the user's thresholds could decide a step's status. With the defaults a step lasts 1
        // + 2 = 3 s, of which 2 s are measured.
        RunOptions run = options.run;
        run.rate = rate;
        run.stages.clear();
        run.durationSeconds = options.warmupSeconds + options.stepSeconds;
        run.durationGiven = true;
        run.warmupSeconds = options.warmupSeconds;
        run.quiet = true;
        run.progress = false;
        run.printSummary = false;
        run.jsonFile.clear();
        run.csvFile.clear();
        run.hdrLogFile.clear();
        run.thresholds = Thresholds();
        bool summarised = false;
        // Captures locals by reference, so it may be called only while RunLoadTest below is
        // running.
        run.onSummary = [&](const RunSummary& s) {
            summarised = true;
            step->achievedPerSecond = s.rate.achieved;
            step->held = s.rate.held;
            step->p99Ns = s.latency.Count() != 0 ? s.latency.Percentile(0.99) : 0;
            step->serviceP99Ns = s.serviceTime.Count() != 0 ? s.serviceTime.Percentile(0.99) : 0;
        };
        std::unique_ptr<RunConsole> console = makeConsole ? makeConsole(run) : nullptr;
        int status = RunLoadTest(run, console.get(), makeSide);
        if (sideStatus) status = sideStatus(status);
        // A step that measured nothing is a rate nobody answered: not within the bound.
        if (status != kExitOk && status != kExitNothingMeasured) {
            std::fprintf(stderr, "%serror: the step at %s/s ended with exit status %d; the sweep stops\n",
                         kPrefix, FormatRate(rate).c_str(), status);
            faultStatus = status;
            return false;
        }
        // Without a summary the step has no figures, so its rate must not count as held.
        if (!summarised) step->held = false;
        return !StopSignal::Requested();
    };
    // Formats an empty result just to take its first line, so the heading above the live steps
    // matches the final table's.
    const std::string header = FormatSweep(SweepResult(), kPrefix);
    std::fputs(header.substr(0, header.find('\n') + 1).c_str(), stdout);
    SweepResult result = SearchKnee(plan, runStep, [](const SweepStep& step, size_t number) {
        std::fputs(FormatSweepStep(step, number, kPrefix).c_str(), stdout);
        std::fflush(stdout);
    });
    result.chain = chain.source;
    result.mode = chain.mode;
    std::printf("%ssummary\n%s", kPrefix, FormatSweep(result, kPrefix).c_str());
    std::fflush(stdout);
    // A step's fault outranks a failed JSON write, which in turn outranks a stop request or a
    // missing knee.
    int status = faultStatus;
    if (!options.jsonFile.empty() && !WriteJsonFile(SweepToJson(result), options.jsonFile, &error)) {
        std::fprintf(stderr, "%serror: %s\n", kPrefix, error.c_str());
        if (status == kExitOk) status = kExitRunFault;
    }
    if (status != kExitOk) return status;
    if (StopSignal::Requested()) return kExitOk;
    return result.kneePerSecond > 0 ? kExitOk : kExitThresholdMissed;
}

}  // namespace plexa_host
