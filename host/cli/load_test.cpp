/*
 * Runs one load test on the calling thread and turns what it finds into an exit status. Chain and
 * module are checked first; then the message factory, the services, the answering side and the
 * client are built in that order, since the client is wired to the others. A timed loop waits for
 * the end or a stop request and, on the way, prints progress and sends management requests. The
 * teardown goes from the client to the answering side, and the counts of messages, packers and
 * threads left over are read after it.
 */
#include "host/cli/load_test.h"

#include <thread>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host/cli/chain_file.h"
#include "host/cli/client_session.h"
#include "host/cli/exit_status.h"
#include "host/cli/host_services.h"
#include "host/cli/management_request.h"
#include "host/cli/output_converter.h"
#include "host/cli/run_figures.h"
#include "host/cli/run_summary.h"
#include "host/cli/standard_streams.h"
#include "host/cli/stop_signal.h"
#include "host/esb/message_factory.h"
#include "host/loader/module_loader.h"
#include "host/pack/pack_service.h"
#include "interfaces/service_ids.h"

namespace plexa_host {

namespace {

constexpr char kPrefix[] = "[plexa-host] ";

using Clock = std::chrono::steady_clock;

// The steady clock keeps the run's length right when the system time is changed during the test.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns the status it was given, so that callers can write return Fail(...). If a stop request
// has come, its name is added, because the request itself may have made the step fail.
int Fail(int status, const std::string& message) {
    const std::string why =
        StopSignal::Requested() ? std::string(" (") + StopSignal::LastName() + " came)" : "";
    std::fprintf(stderr, "%serror: %s%s\n", kPrefix, message.c_str(), why.c_str());
    return status;
}

bool ConvertOutput(Encoding encoding) {
    if (encoding == Encoding::Utf8) return true;
    if (encoding == Encoding::Gbk) return false;
    return AutoConvertsOutput();
}

const char* ModeTitle(const std::string& mode) {
    if (mode == "async") return "asynchronous test";
    if (mode == "sync") return "synchronous test";
    return "message codec benchmark";
}

// Sends every asked management function and prints the answers on stdout,
// where the GBK names of the functions pass through the converter.
bool RunManagement(IManager* manager, const RunOptions& options, double elapsed) {
    // A function that is not registered is reported and skipped, so the remaining ones are still
    // sent; the false returned at the end makes the run's exit status a fault.
    bool allDone = true;
    for (int function : options.manageFunctions) {
        ManagementAnswer answer = SendManagement(manager, function);
        if (answer.result == -1) {
            std::fprintf(stderr, "%serror: management function %d is not registered (result -1)\n", kPrefix,
                         function);
            allDone = false;
            continue;
        }
        // Flushing before and after keeps the table behind what this process already had in its
        // stdout buffer and shows it at once, not when the buffer fills.
        std::fflush(stdout);
        std::printf("%smanagement function %d at %.1f s (result %d)\n%s", kPrefix, function, elapsed,
                    answer.result, answer.table.c_str());
        std::fflush(stdout);
    }
    return allDone;
}

// One line each second while someone watches: elapsed, answers in the last
// second, p99 of the lifetimes of the last second.
class ProgressLine {
public:
    explicit ProgressLine(bool shown) : m_shown(shown) {}

    // The figures are totals since the start, so each report subtracts those of the report before.
    // With 5000 answers at 1.0 s and 7000 at 2.0 s the second line shows 2000 answers/s. The first
    // report compares with zeros, that is with the start. An interval in which no lifetime was
    // recorded shows "-" for p99, and an interval of no length shows rate 0.
    void Report(double elapsed, const AnsweringSide& answer, const CMessageFactory& factory) {
        if (!m_shown) return;
        uint64_t answered = answer.Figures().answered;
        CLatencyHistogram lifetimes = factory.LifetimeHistogram();
        CLatencyHistogram interval = HistogramDifference(lifetimes, m_lastLifetimes);
        double seconds = elapsed - m_lastElapsed;
        double rate = seconds > 0 ? static_cast<double>(answered - m_lastAnswered) / seconds : 0;
        std::string p99 = interval.Count() ? FormatLatency(interval.Percentile(0.99)) : "-";
        std::fprintf(stderr, "%s%6.1f s  %10.0f answers/s  p99 %s  (%llu answered)\n", kPrefix, elapsed, rate,
                     p99.c_str(), static_cast<unsigned long long>(answered));
        m_lastAnswered = answered;
        m_lastElapsed = elapsed;
        m_lastLifetimes = std::move(lifetimes);
    }

private:
    bool m_shown;
    uint64_t m_lastAnswered = 0;
    double m_lastElapsed = 0;
    CLatencyHistogram m_lastLifetimes;
};

}  // namespace

// Order of declaration matters here: the client is wired to the addresses of the module, factory
// and services above it, and locals are destroyed in reverse, so those outlive it. An empty
// makeSide means the local answering side.
int RunLoadTest(const RunOptions& options, const AnsweringSideMaker& makeSide) {
    // Everything that can be checked is checked before the first thread of the chain starts.
    Chain chain;
    std::string error;
    if (!LoadChain(options.chainFile, options.argOverrides, options.answerOverrides, &chain, &error))
        return Fail(kExitUsage, error);

    NorvClientModule module;
    std::string modulePath = options.modulePath.empty() ? DefaultModulePath() : options.modulePath;
    if (!module.Load(modulePath, &error)) return Fail(kExitModule, error);
    // The factory is handed over below under the name the module asks for, so a module that
    // expects another service has to be turned away before it gets an object of the wrong kind.
    if (std::strcmp(module.Dependency(), plexa_ids::kMessageFactory) != 0)
        return Fail(kExitModule, std::string("the module depends on \"") + module.Dependency() +
                                     "\", which this host does not provide");

    // From here on threads start; the census tells at the end whether all of them ended.
    // Module code runs on this thread from here: a stop request no longer cuts its calls short.
    StopSignal::InterruptCalls(false);
    StopSignal::BlockForNewThreads();
    ThreadCensus threads;
    threads.TakeBaseline();

    CMessageFactory factory;
    PackService packService;
    HostService configService(plexa_ids::kConfig), logService(plexa_ids::kLog),
        securityService(plexa_ids::kSecurity);
    std::unique_ptr<AnsweringSide> answer =
        makeSide ? makeSide(chain, &factory, &error) : MakeLocalAnsweringSide(chain, &factory, &error);
    if (!answer) return Fail(kExitUsage, error);

    ClientWiring wiring;
    wiring.plugin = chain.document.Wrap(chain.plugin);
    wiring.pub = chain.document.Wrap(chain.pub);
    wiring.services = {{module.Dependency(), &factory},
                       {plexa_ids::kPackService, &packService},
                       {plexa_ids::kConfig, &configService},
                       {plexa_ids::kLog, &logService},
                       {plexa_ids::kSecurity, &securityService}};
    wiring.name = chain.serviceName.c_str();
    wiring.next = answer->Service();
    ClientSession client;
    // The answering side exists by now, so a client that cannot be created has to stop it before
    // the return.
    if (!client.Create(module, wiring, &error)) {
        answer->Stop();
        return Fail(kExitModule, error);
    }

    // Started after the baseline was taken, so its thread shows up as new in the census and is
    // subtracted again when the threads left are counted.
    OutputConverter converter;
    if (ConvertOutput(options.encoding) && !converter.Start(&error))
        std::fprintf(stderr, "%swarning: %s; the client's lines stay GBK\n", kPrefix, error.c_str());
#if !defined(_WIN32)
    // Windows' C runtime has no line buffering; there every writer of stdout flushes its lines.
    if (!converter.Running()) std::setvbuf(stdout, nullptr, _IOLBF, 0);
#endif

    std::fprintf(stderr, "%s%s: %s version %d, built %s\n", kPrefix, module.Path().c_str(),
                 module.ServiceId(), module.Version(), module.BuildDate());
    char length[64] = "until Ctrl-C";
    if (options.durationSeconds > 0) std::snprintf(length, sizeof(length), "%g s", options.durationSeconds);
    std::fprintf(stderr, "%schain %s: %s, %s -> %s; running %s, Ctrl-C stops\n", kPrefix,
                 chain.source.c_str(), ModeTitle(chain.mode), chain.serviceName.c_str(),
                 answer->Describe().c_str(), length);

    // Run. The windows' messages are made now, so that the pool does not
    // grow (and allocate) while the test runs.
    factory.Prefill(AsyncWindowMessages(chain));
    factory.SetLifetimeRecording(true);
    const Clock::time_point start = Clock::now();
    client.Start();
    // Stop requests stay blocked on this thread until the client has started its threads, so that
    // those begin with the block in place and a request is taken here, by the loop below.
    StopSignal::UnblockHere();

#if defined(_WIN32)
    const bool watched = _isatty(_fileno(stderr)) != 0;
#else
    const bool watched = isatty(STDERR_FILENO) != 0;
#endif
    ProgressLine progress(options.progress && watched);
    const double duration = options.durationSeconds;
    const bool manageOnce = !options.manageFunctions.empty() && options.manageEverySeconds <= 0;
    // Negative means that no request is pending. A single request is due halfway, at 5 s of a 10 s
    // run, or at 1 s when the run has no end; repeated ones are first due after one full interval.
    double nextManage = options.manageFunctions.empty() ? -1
                        : manageOnce                    ? (duration > 0 ? duration / 2 : 1.0)
                                                        : options.manageEverySeconds;
    double nextProgress = 1.0;
    bool managementFailed = false;
    std::string stoppedBy = "duration";
    for (;;) {
        // A request that came before the start ends the run right after it.
        if (StopSignal::WaitFor(0)) {
            stoppedBy = StopSignal::LastName();
            break;
        }
        double now = SecondsSince(start);
        if (duration > 0 && now >= duration) break;
        double wake = nextProgress;
        if (duration > 0) wake = std::min(wake, duration);
        if (nextManage >= 0) wake = std::min(wake, nextManage);
        // The cast drops fractions of a millisecond, so one is added to keep the wait from ending
        // just before its deadline and the loop from spinning: 0.2505 s gives 250 + 1 = 251 ms. A
        // deadline already past gives 1 ms. Since nextProgress is among the candidates, no wait
        // lasts much over a second, even when no progress is shown.
        int waitMs = static_cast<int>(std::max(0.0, wake - now) * 1000) + 1;
        if (StopSignal::WaitFor(waitMs)) {
            stoppedBy = StopSignal::LastName();
            break;
        }
        now = SecondsSince(start);
        if (duration > 0 && now >= duration) break;
        if (nextManage >= 0 && now >= nextManage) {
            managementFailed |= !RunManagement(client.Manager(), options, now);
            // The next time is counted from the planned one, not from now, so lateness does not
            // add up: every 2 s stays at 2, 4, 6.
            nextManage = manageOnce ? -1 : nextManage + options.manageEverySeconds;
        }
        if (now >= nextProgress) {
            progress.Report(now, *answer, factory);
            // Goes to the next whole second after now, so seconds missed during a slow management
            // request are skipped and not reported in a burst: at 3.2 s the next report is due at
            // 4.
            nextProgress = std::floor(now) + 1.0;
        }
    }
    // A run cut short still gets the management answers it asked for.
    if (nextManage >= 0 && manageOnce)
        managementFailed |= !RunManagement(client.Manager(), options, SecondsSince(start));

    // Stop: a second Ctrl-C from here on ends the process at once.
    if (stoppedBy != "duration")
        std::fprintf(stderr, "%s%s: stopping the test (press Ctrl-C again to abort)\n", kPrefix,
                     stoppedBy.c_str());
    StopSignal::RestoreDefault();
    // The client stops first so that no new requests reach the answering side. The time is taken
    // after that and before the side stops, so the rate covers the client's own stopping. The
    // figures are read once both have ended and the counts no longer move.
    client.Stop();
    factory.EndQueueWaits();
    const double seconds = SecondsSince(start);
    answer->Stop();
    client.Release();
    const AnswerFigures figures = answer->Figures();

    RunSummary summary;
    summary.mode = chain.mode;
    summary.sendFlag = chain.sendFlag;
    summary.chain = chain.source;
    summary.module = module.Path();
    summary.stoppedBy = stoppedBy;
    summary.durationSeconds = seconds;
    summary.answered = figures.answered;
    summary.answersPerSecond = seconds > 0 ? static_cast<double>(figures.answered) / seconds : 0;
    summary.latency = factory.LifetimeHistogram();
    summary.refusedPuts = figures.refusedPuts;
    summary.refusedForwards = figures.refusedForwards;
    // Needs the side alive, so it comes before the reset below; the reset in turn has to wait for
    // client.Release, because the client was wired to the side's service.
    answer->AddToSummary(&summary);
    // The side hands back what it still holds when it ends; only then is the count final.
    answer.reset();
    summary.liveMessages = factory.LiveMessageCount();
    summary.livePackers = packService.LivePackers();
    // The converter's thread and those StopSignal holds are meant to be running still and do not
    // count: 2 new threads with the converter running and none held leave 1. A negative census is
    // passed on as -1, which neither the wait below nor the fault check takes for a leftover
    // thread.
    auto threadsLeft = [&] {
        const int newThreads = threads.NewThreads();
        return newThreads < 0 ? -1 : newThreads - (converter.Running() ? 1 : 0) - StopSignal::HeldThreads();
    };
    summary.threadsLeft = threadsLeft();
    // A thread just joined may still be listed for a moment: let the count settle.
    for (int waited = 0; summary.threadsLeft > 0 && waited < 100; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        summary.threadsLeft = threadsLeft();
    }

    std::fflush(stdout);
    // Printed while the converter still runs, so that the summary takes the same way as the
    // client's lines and comes after them.
    std::fputs(FormatSummary(summary, kPrefix).c_str(), stdout);
    std::fflush(stdout);
    converter.Finish();

    // From here on nothing returns early: every problem found is printed and the status ends as a
    // run fault, so one failure does not hide another.
    int status = kExitOk;
    // The client is released, so a stop request may cut calls short again, such as a write of the
    // JSON file that hangs.
    StopSignal::InterruptCalls(true);
    if (!options.jsonFile.empty() && !WriteSummaryJson(summary, options.jsonFile, &error)) {
        std::fprintf(stderr, "%serror: %s\n", kPrefix, error.c_str());
        status = kExitRunFault;
    }
    if (summary.liveMessages != 0) {
        std::fprintf(stderr, "%serror: %lld messages are still alive after the chain ended\n", kPrefix,
                     static_cast<long long>(summary.liveMessages));
        status = kExitRunFault;
    }
    if (summary.livePackers != 0) {
        std::fprintf(stderr, "%serror: %d record packers were never released\n", kPrefix,
                     summary.livePackers);
        status = kExitRunFault;
    }
    if (summary.threadsLeft > 0) {
        std::fprintf(stderr, "%serror: %d threads still run after the chain ended\n", kPrefix,
                     summary.threadsLeft);
        status = kExitRunFault;
    }
    if (managementFailed) status = kExitRunFault;
    // Asked after Finish, when the converter has written its last bytes and its write error is
    // final.
    const std::string outputProblem = StandardOutputProblem(converter.WriteError());
    if (!outputProblem.empty()) {
        std::fprintf(stderr, "%serror: standard output: %s\n", kPrefix, outputProblem.c_str());
        status = kExitRunFault;
    }
    // No message goes with this one, as standard error is where it would have to be printed.
    if (StandardErrorFailed()) status = kExitRunFault;
    return status;
}

}  // namespace plexa_host
