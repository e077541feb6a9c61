#include "host/run/load_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "host/esb/esb_message.h"
#include "host/esb/message_factory.h"
#include "host/esb/request_pacer.h"
#include "host/loader/module_loader.h"
#include "host/pack/management_request.h"
#include "host/pack/pack_service.h"
#include "host/results/result_writers.h"
#include "host/results/run_identity.h"
#include "host/results/run_series.h"
#include "host/results/run_summary.h"
#include "host/results/thresholds.h"
#include "host/run/chain_file.h"
#include "host/run/client_session.h"
#include "host/run/exit_status.h"
#include "host/run/host_services.h"
#include "host/run/load_shape.h"
#include "host/run/module_lines.h"
#include "host/run/run_figures.h"
#include "host/run/stage_tracker.h"
#include "host/run/start_checks.h"
#include "host/run/stop_signal.h"
#include "host/run/thread_census.h"
#include "host/text/console_lines.h"
#include "host/text/standard_streams.h"
#include "interfaces/message_layout.h"
#include "interfaces/service_ids.h"

namespace plexa_host {

namespace {

constexpr const char* kPrefix = kHostLinePrefix;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int Fail(int status, const std::string& message) {
    const std::string why =
        StopSignal::Requested() ? std::string(" (") + StopSignal::LastName() + " came)" : "";
    std::fprintf(stderr, "%serror: %s%s\n", kPrefix, message.c_str(), why.c_str());
    return status;
}

const char* ModeTitle(const std::string& mode) {
    if (mode == "async") return "asynchronous test";
    if (mode == "sync") return "synchronous test";
    return "message codec benchmark";
}

// Sends every asked management function and prints the answers on stdout,
// where the GBK names of the functions pass through the converter.
bool RunManagement(IManager* manager, const RunOptions& options, double elapsed) {
    bool allDone = true;
    for (int function : options.manageFunctions) {
        ManagementAnswer answer = SendManagement(manager, function);
        if (answer.result == -1) {
            std::fprintf(stderr, "%serror: management function %d is not registered (result -1)\n", kPrefix,
                         function);
            allDone = false;
            continue;
        }
        std::fflush(stdout);
        std::printf("%smanagement function %d at %.1f s (result %d)\n%s", kPrefix, function, elapsed,
                    answer.result, PrefixLines(answer.table).c_str());
        std::fflush(stdout);
    }
    return allDone;
}

// The status line each second while someone watches: elapsed and remaining
// time, answers in the last second, p99 of the lifetimes of the last second,
// answers and refusals so far, all from the host's own counts (the
// synchronous test prints nothing of its own until synprint_count).
class ProgressLine {
public:
    ProgressLine(RunConsole* console, double duration) : m_console(console), m_duration(duration) {}

    void Report(double elapsed, const AnsweringSide& answer, const CMessageFactory& factory) {
        if (!m_console->ShowsStatus()) return;
        const AnswerFigures figures = answer.Figures();
        uint64_t answered = figures.answered;
        CLatencyHistogram lifetimes;
        if (!answer.Latencies(&lifetimes)) lifetimes = factory.LifetimeHistogram();
        CLatencyHistogram interval = HistogramDifference(lifetimes, m_lastLifetimes);
        double seconds = elapsed - m_lastElapsed;
        RunStatus status;
        status.elapsed = elapsed;
        status.duration = m_duration;
        status.rate = seconds > 0 ? static_cast<double>(answered - m_lastAnswered) / seconds : 0;
        status.p99 = interval.Count() ? FormatLatency(interval.Percentile(0.99)) : "-";
        status.answered = answered;
        status.refused = figures.refusedPuts + figures.refusedForwards;
        m_console->ShowStatus(status);
        m_lastAnswered = answered;
        m_lastElapsed = elapsed;
        m_lastLifetimes = std::move(lifetimes);
    }

private:
    RunConsole* m_console;
    double m_duration;
    uint64_t m_lastAnswered = 0;
    double m_lastElapsed = 0;
    CLatencyHistogram m_lastLifetimes;
};

// The console of a run that has none: stdout as it is, nobody watching.
class PlainConsole final : public RunConsole {
public:
    void Open() override {}
    void Close() override {}
    int OwnThreads() const override { return 0; }
    int WriteError() const override { return 0; }
    bool ShowsStatus() const override { return false; }
    void ShowStatus(const RunStatus&) override {}
    void ClearStatus() override {}
    void EndStatus() override {}
};

// One run, phase by phase. The members are in the order the chain is built,
// so that they end in the reverse order: the client before its neighbour,
// the services and the factory after both, the module last.
class LoadTestRun {
public:
    LoadTestRun(const RunOptions& options, RunConsole* console) : m_options(options), m_console(console) {}

    // Reads the chain, loads the module and builds the chain up to the
    // point where it can start. Everything that can be checked is checked
    // here, before the first thread of the chain starts. kExitOk or the
    // status to end with, the reason already written.
    int Load(const AnsweringSideMaker& makeSide) {
        std::string error;
        if (!LoadChain(m_options.chainFile, m_options.argOverrides, m_options.answerOverrides, &m_chain,
                       &error))
            return Fail(kExitUsage, error);
        if (!m_options.chainName.empty()) m_chain.source = m_options.chainName;
        if (!CheckBeforeStart(m_options, m_chain)) return kExitUsage;
        // Still before any thread, while a stop request ends a wait (a FIFO nobody reads).
        if (!m_console->OpenFiles(&error)) return Fail(kExitUsage, error);

        std::string modulePath = m_options.modulePath.empty() ? DefaultModulePath() : m_options.modulePath;
        if (!m_module.Load(modulePath, &error)) return Fail(kExitModule, error);
        if (std::strcmp(m_module.Dependency(), plexa_ids::kMessageFactory) != 0)
            return Fail(kExitModule, std::string("the module depends on \"") + m_module.Dependency() +
                                         "\", which this host does not provide");

        // From here on threads start; the census tells at the end whether all of them ended.
        // Module code runs on this thread from here: a stop request no longer cuts its calls short.
        StopSignal::InterruptCalls(false);
        StopSignal::BlockForNewThreads();
        m_threads.TakeBaseline();

        m_answer = makeSide ? makeSide(m_chain, &m_factory, &error)
                            : MakeLocalAnsweringSide(m_chain, &m_factory, &error);
        if (!m_answer) return Fail(kExitUsage, error);

        ClientWiring wiring;
        wiring.plugin = m_chain.document.Wrap(m_chain.plugin);
        wiring.pub = m_chain.document.Wrap(m_chain.pub);
        wiring.services = {{m_module.Dependency(), &m_factory},
                           {plexa_ids::kPackService, &m_packService},
                           {plexa_ids::kConfig, &m_configService},
                           {plexa_ids::kLog, &m_logService},
                           {plexa_ids::kSecurity, &m_securityService}};
        wiring.name = m_chain.serviceName.c_str();
        wiring.next = m_answer->Service();
        if (!m_client.Create(m_module, wiring, &error)) {
            m_answer->Stop();
            return Fail(kExitModule, error);
        }
        return kExitOk;
    }

    // Opens the console, shows what runs and sends the start event. The
    // windows' messages are made first, so that the pool does not grow
    // (and allocate) while the test runs.
    void Start() {
        m_shape = ChooseLoadShape(m_options, m_chain);
        m_warmup = m_shape.warmupSeconds;
        m_console->ReadModuleLines(&m_moduleLines);
        m_console->Open();
        if (!m_options.quiet) {
            const std::string more = std::string(kPrefix) + "  ";
            char module[160];
            std::snprintf(module, sizeof module, "%s version %d, built %s", m_module.ServiceId(),
                          m_module.Version(), m_module.BuildDate());
            std::fputs(WrapLines(std::string(kPrefix) + "module ", more, m_module.Path()).c_str(), stderr);
            std::fputs(WrapLines(more, more, module).c_str(), stderr);
            const std::string chain = m_chain.source + ": " + ModeTitle(m_chain.mode) + ", " +
                                      m_chain.serviceName + " -> " + m_answer->Describe();
            std::fputs(WrapLines(std::string(kPrefix) + "chain ", more, chain).c_str(), stderr);
            char length[64] = "until Ctrl-C";
            if (m_shape.durationSeconds > 0)
                std::snprintf(length, sizeof(length), m_shape.endsWithStages ? "%g s of stages" : "%g s",
                              m_shape.durationSeconds);
            std::fprintf(stderr, "%srunning %s, Ctrl-C stops\n", kPrefix, length);
        }

        m_factory.Prefill(AsyncWindowMessages(m_chain));
        // The test's requests only: the registration and its answer are no latency sample.
        // (The codec benchmark sends none: its messages never leave their threads.)
        m_factory.SetLifetimeKind(plexa_layout::kKindRequest);
        m_factory.SetLifetimeRecording(m_chain.mode != "bench");
        if (m_shape.Paced()) {
            // A lane even when no sender runs: the schedule needs one.
            m_pacer = std::make_unique<CRequestPacer>(m_shape.Profile(),
                                                      std::max(1, m_chain.client.SenderThreads()));
            m_factory.SetRequestPacer(m_pacer.get());
            m_answer->Pace();
        }
        if (m_warmup <= 0) m_moduleLines.EndWarmup();
        if (m_options.beforeStart) m_options.beforeStart();
        m_start = Clock::now();
        m_startWall = std::chrono::system_clock::now();
        m_answer->Started();
        m_client.Start();
        StopSignal::UnblockHere();
    }

    // Waits for the end of the asked time or a stop request, sending the
    // management requests and writing the progress line on the way.
    void Measure() {
        const double duration = m_shape.durationSeconds;
        ProgressLine progress(m_console, duration);
        const bool manageOnce = !m_options.manageFunctions.empty() && m_options.manageEverySeconds <= 0;
        double nextManage = m_options.manageFunctions.empty() ? -1
                            : manageOnce                      ? (duration > 0 ? duration / 2 : 1.0)
                                                              : m_options.manageEverySeconds;
        double nextProgress = 1.0;
        for (;;) {
            if (StopSignal::Requested()) {
                m_stoppedBy = StopSignal::LastName();
                break;
            }
            double now = SecondsSince(m_start);
            const double end = EndAt();
            if (end > 0 && now >= end) break;
            double wake = nextProgress;
            if (end > 0) wake = std::min(wake, end);
            if (!m_warmed && m_warmup > 0) wake = std::min(wake, m_warmup);
            if (m_stages && m_stages->NextEnd() >= 0) wake = std::min(wake, m_stages->NextEnd());
            if (nextManage >= 0) wake = std::min(wake, nextManage);
            // At most 200 ms, so that a side that can answer no more ends the run soon.
            int waitMs = std::min(static_cast<int>(std::max(0.0, wake - now) * 1000) + 1, 200);
            if (StopSignal::WaitFor(waitMs)) {
                m_stoppedBy = StopSignal::LastName();
                break;
            }
            if (std::string ended = m_answer->Ended(); !ended.empty()) {
                m_stoppedBy = ended;
                m_sideLost = true;
                break;
            }
            now = SecondsSince(m_start);
            if (EndAt() > 0 && now >= EndAt()) break;
            if (nextManage >= 0 && now >= nextManage) {
                m_console->ClearStatus();
                m_managementFailed |= !RunManagement(m_client.Manager(), m_options, now);
                nextManage = manageOnce ? -1 : nextManage + m_options.manageEverySeconds;
            }
            if (!m_warmed && m_warmup > 0 && now >= m_warmup) EndWarmup(now);
            FollowStages(now);
            if (now >= nextProgress) {
                progress.Report(now, *m_answer, m_factory);
                if (m_lastSample < std::floor(now)) SampleSecond(now);
                nextProgress = std::floor(now) + 1.0;
            }
        }
        // A run cut short still gets the management answers it asked for.
        if (nextManage >= 0 && manageOnce)
            m_managementFailed |= !RunManagement(m_client.Manager(), m_options, SecondsSince(m_start));
    }

    // The stop event, then the end of the answering side and of the client.
    // A second stop request from here on ends the process at once.
    void Stop() {
        m_console->EndStatus();
        if (m_stoppedBy != "duration" && !m_options.quiet)
            std::fprintf(stderr, "%s%s: stopping the test (press Ctrl-C again to abort)\n", kPrefix,
                         m_stoppedBy.c_str());
        StopSignal::RestoreDefault();
        if (m_pacer) {
            // The schedule ends here: a sender that waits for its slot goes
            // on and sees the stop; a request whose slot lies after it is
            // neither sent nor counted.
            const int64_t nowNs = EsbNowNs();
            m_pacedUntil = SecondsSince(m_start);
            m_expectedAtEnd = m_pacer->Schedule().Expected(nowNs);
            m_pacer->EndWaits();
        }
        m_client.Stop();
        // Once the senders have stopped taking slots: every request whose slot came by the stop.
        if (m_pacer) m_startedAtEnd = m_pacer->Schedule().Due(m_pacer->EndNs());
        m_factory.EndQueueWaits();
        m_seconds = SecondsSince(m_start);
        m_endWall = std::chrono::system_clock::now();
        m_answer->Stop();
        m_client.Release();
        m_factory.SetRequestPacer(nullptr);
        // The last, shorter second (added to the one before when it is too short to speak of),
        // with the answers the client still held; the summary's figures end with it.
        SampleSecond(m_seconds, m_seconds - m_lastSample < 0.05);
        if (m_stages) {
            // The requests started up to the schedule's end, and every answer that came back.
            StageSnapshot last;
            last.at = m_pacedUntil;
            last.started = static_cast<uint64_t>(m_startedAtEnd);
            last.expected = m_expectedAtEnd;
            last.lifetimes = m_series.Last().lifetimes;
            last.serviceTimes = m_series.Last().serviceTimes;
            m_stages->Finish(last);
            const int64_t endNs = m_pacer->EndNs();
            m_stages->Recount([this, endNs](double at) {
                const int64_t atNs = at >= m_pacedUntil ? endNs : StartNs() + static_cast<int64_t>(at * 1e9);
                return static_cast<uint64_t>(m_pacer->Schedule().Due(atNs));
            });
        }
    }

    // Writes the summary (stdout, and JSON when asked) and checks that the
    // chain left nothing behind; the exit status.
    int Report() {
        // First every line of the module's has been read (and shown), then the summary.
        std::fflush(stdout);
        m_console->Close();
        RunSummary summary = Summarize();
        summary.missedThresholds = MissedThresholds(summary, m_options.thresholds);
        if (m_options.onSummary) m_options.onSummary(summary);
        if (m_options.printSummary) SummaryTextWriter(kPrefix)->Write(summary, nullptr);

        int status = kExitOk;
        StopSignal::InterruptCalls(true);
        if (!WriteFiles(summary)) status = kExitRunFault;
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
        if (summary.bodiesNotKept != 0) {
            std::fprintf(stderr,
                         "%serror: %lld request bodies were not kept by the host's messages (longer than %d "
                         "bytes, or no memory for them); those requests went without their bodies\n",
                         kPrefix, static_cast<long long>(summary.bodiesNotKept), kEsbMaxBodyBytes);
            status = kExitRunFault;
        }
        if (summary.threadsLeft > 0) {
            std::fprintf(stderr, "%serror: %d threads still run after the chain ended\n", kPrefix,
                         summary.threadsLeft);
            status = kExitRunFault;
        }
        if (m_managementFailed) status = kExitRunFault;
        const std::string outputProblem = StandardOutputProblem(m_console->WriteError());
        if (!outputProblem.empty()) {
            std::fprintf(stderr, "%serror: standard output: %s\n", kPrefix, outputProblem.c_str());
            status = kExitRunFault;
        }
        if (const std::string problem = m_console->FileProblem(); !problem.empty()) {
            std::fprintf(stderr, "%serror: %s\n", kPrefix, problem.c_str());
            status = kExitRunFault;
        }
        if (StandardErrorFailed()) status = kExitRunFault;
        if (m_sideLost) return kExitSideLost;
        if (status != kExitOk) return status;
        // A run the user stopped early has said why it measured nothing.
        if (m_stoppedBy == "duration" && !StopSignal::Requested() && !MeasuredAnything(summary)) {
            // The codec benchmark sends no request: its cycles are only a warning's matter
            // (its threads begin reg_wait_time + 1 s after the registration's answer).
            if (summary.mode == "bench") {
                std::fprintf(stderr, "%swarning: no benchmark cycle was reported after the warm-up\n",
                             kPrefix);
            } else {
                std::fprintf(stderr,
                             "%serror: the run measured nothing: no request was answered after the "
                             "warm-up\n",
                             kPrefix);
                return kExitNothingMeasured;
            }
        }
        for (const std::string& missed : summary.missedThresholds)
            std::fprintf(stderr, "%sthreshold missed: %s\n", kPrefix, missed.c_str());
        return summary.missedThresholds.empty() ? kExitOk : kExitThresholdMissed;
    }

private:
    // The figures start here: what came before is the warm-up's.
    void EndWarmup(double now) {
        SampleSecond(now);
        m_warmed = true;
        m_warmupAt = now;
        m_answeredAtWarmup = m_series.Last().answered;
        m_lifetimesAtWarmup = m_series.Last().lifetimes;
        m_serviceTimesAtWarmup = m_series.Last().serviceTimes;
        m_startedAtWarmup = m_series.Last().started;
        m_expectedAtWarmup = m_series.Last().expected;
        m_moduleLines.EndWarmup();
        m_answer->EndWarmup();
        if (m_stages) m_stages->Take(Snapshot(now), true);
    }

    // When the run ends: its duration, or with stages and no duration of
    // its own, when the stages end (counted from the first request).
    double EndAt() const {
        if (m_shape.endsWithStages && m_firstRequestAt >= 0)
            return m_firstRequestAt + m_shape.durationSeconds;
        return m_shape.durationSeconds;
    }

    // The stages' clock starts with the first request; each stage's end closes its figures.
    void FollowStages(double now) {
        if (!m_pacer) return;
        if (m_firstRequestAt < 0) {
            const int64_t first = m_pacer->Schedule().FirstSlotNs();
            if (first == 0) return;
            m_firstRequestAt = static_cast<double>(first - StartNs()) / 1e9;
            if (!m_shape.stages.empty())
                m_stages = std::make_unique<StageTracker>(m_shape.stages, m_pacer->Schedule().Lanes(),
                                                          m_firstRequestAt, m_warmed || m_warmup <= 0);
        }
        while (m_stages && m_stages->NextEnd() >= 0 && now >= m_stages->NextEnd())
            m_stages->Take(Snapshot(m_stages->NextEnd()), m_warmed || m_warmup <= 0);
    }

    // The counts at `at` seconds since the start, read from the schedule as of
    // that moment: a snapshot taken late (a busy machine) still gives a
    // stage the requests whose slots lay in it, not those of the next.
    StageSnapshot Snapshot(double at) const {
        StageSnapshot s;
        s.at = at;
        const int64_t atNs = StartNs() + static_cast<int64_t>(at * 1e9);
        s.started = static_cast<uint64_t>(m_pacer->Schedule().Due(atNs));
        s.expected = m_pacer->Schedule().Expected(atNs);
        if (!m_answer->Latencies(&s.lifetimes)) s.lifetimes = m_factory.LifetimeHistogram();
        if (!m_answer->ServiceTimes(&s.serviceTimes)) s.serviceTimes = m_factory.ServiceTimeHistogram();
        return s;
    }

    int64_t StartNs() const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(m_start.time_since_epoch()).count();
    }

    void SampleSecond(double now, bool extendLast = false) {
        const AnswerFigures figures = m_answer->Figures();
        SeriesSample sample;
        sample.elapsed = now;
        sample.answered = figures.answered;
        sample.refused = figures.refusedPuts + figures.refusedForwards;
        sample.timedOut = figures.timedOut;
        sample.liveMessages = m_factory.LiveMessageCount();
        sample.cycles = m_moduleLines.CyclesSoFar();
        m_answer->SeriesCounts(&sample.side);
        if (!m_answer->Latencies(&sample.lifetimes)) sample.lifetimes = m_factory.LifetimeHistogram();
        if (m_pacer) {
            sample.paced = true;
            sample.started = static_cast<uint64_t>(m_pacer->Started());
            sample.expected = m_pacer->Schedule().Expected(EsbNowNs());
            if (!m_answer->ServiceTimes(&sample.serviceTimes))
                sample.serviceTimes = m_factory.ServiceTimeHistogram();
        }
        m_series.Add(std::move(sample), !m_warmed && m_warmup > 0, extendLast);
        m_lastSample = now;
        if (m_options.eachSecond && !m_series.Records().empty())
            m_options.eachSecond(m_series.Records().back());
    }

    // JSON, CSV and the histogram log, as asked; false when one was not written.
    bool WriteFiles(const RunSummary& summary) const {
        bool written = true;
        for (const auto& writer : ResultFileWriters(
                 {m_options.jsonFile, m_options.csvFile, m_options.hdrLogFile, m_options.reportFile})) {
            std::string error;
            if (writer->Write(summary, &error)) continue;
            std::fprintf(stderr, "%serror: %s\n", kPrefix, error.c_str());
            written = false;
        }
        return written;
    }

    RunSummary Summarize() {
        const AnswerFigures figures = m_answer->Figures();
        RunSummary summary;
        summary.mode = m_chain.mode;
        summary.sendFlag = m_chain.sendFlag;
        summary.chain = m_chain.source;
        summary.module = m_module.Path();
        summary.moduleService = m_module.ServiceId();
        summary.moduleVersion = m_module.Version();
        summary.moduleBuilt = m_module.BuildDate();
        summary.hostName = HostName();
        summary.startUtc = UtcIso8601(m_startWall);
        summary.endUtc = UtcIso8601(m_endWall);
        summary.startUnixSeconds = std::chrono::duration<double>(m_startWall.time_since_epoch()).count();
        summary.args = m_chain.client.written;
        summary.answerSettings = m_chain.answerSettings;
        summary.stoppedBy = m_stoppedBy;
        summary.durationSeconds = m_seconds;
        // A run that ended within its warm-up left everything out.
        summary.warmupSeconds = m_warmed ? m_warmupAt : (m_warmup > 0 ? m_seconds : 0);
        // As the series ends: what the side hands back when it goes is not the test's.
        const CLatencyHistogram& lifetimes = m_series.Last().lifetimes;
        if (m_warmed || m_warmup <= 0) {
            summary.answeredInWarmup = m_answeredAtWarmup;
            summary.answered = figures.answered - m_answeredAtWarmup;
            summary.latency = m_warmed ? HistogramDifference(lifetimes, m_lifetimesAtWarmup) : lifetimes;
            // The exact maximum, where it lies after the warm-up.
            summary.latency.RefineMax(lifetimes.Max());
        } else {
            summary.answeredInWarmup = figures.answered;
        }
        const double measured = m_seconds - summary.warmupSeconds;
        summary.answersPerSecond = measured > 0 ? static_cast<double>(summary.answered) / measured : 0;
        if (m_pacer) Pacing(&summary);
        summary.refusedPuts = figures.refusedPuts;
        summary.refusedForwards = figures.refusedForwards;
        summary.timedOut = figures.timedOut;
        summary.benchThreadsConfigured = m_chain.client.SenderThreads();
        summary.moduleFigures = m_moduleLines.Figures();
        // Each refused forward shows twice: in the side's count and in the
        // module's "TransferMsg err" line.
        summary.refusalErrorLines =
            std::min(summary.moduleFigures.transferErrorLines, summary.refusedForwards);
        summary.latencyKind = m_answer->LatencyKind();
        // Latencies from the intended start do not add up with lifetimes.
        if (m_pacer) summary.latencyKind += " from the intended start";
        summary.series = m_series.Records();
        m_answer->AddToSummary(&summary);
        const std::string notOurs = m_answer->LibraryThreadName();
        // The side hands back what it still holds when it ends; only then is the count final.
        m_answer.reset();
        summary.liveMessages = m_factory.LiveMessageCount();
        summary.livePackers = m_packService.LivePackers();
        summary.bodiesNotKept = m_factory.BodiesNotKept();
        summary.threadsLeft = ThreadsLeft(notOurs);
        // A thread just joined may still be listed for a moment: let the count settle.
        for (int waited = 0; summary.threadsLeft > 0 && waited < 100; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            summary.threadsLeft = ThreadsLeft(notOurs);
        }
        return summary;
    }

    // The rate asked and achieved, and the service times after the warm-up.
    void Pacing(RunSummary* summary) const {
        RateFigures& rate = summary->rate;
        rate.target = m_pacer->RatePerSecond();
        rate.senders = m_pacer->Schedule().Lanes();
        rate.staged = !m_shape.stages.empty();
        // From the warm-up's end, or from the first request when it came later (the
        // registration and reg_wait_time come first), to the end of the schedule.
        const int64_t first = m_pacer->Schedule().FirstSlotNs();
        double from = summary->warmupSeconds;
        if (first != 0) {
            const double firstAt =
                static_cast<double>(
                    first - std::chrono::duration_cast<std::chrono::nanoseconds>(m_start.time_since_epoch())
                                .count()) /
                1e9;
            from = std::max(from, firstAt);
        }
        const bool measured = m_warmed || m_warmup <= 0;
        rate.seconds = measured ? std::max(0.0, m_pacedUntil - from) : 0;
        rate.started =
            measured ? static_cast<uint64_t>(m_startedAtEnd) - (m_warmed ? m_startedAtWarmup : 0) : 0;
        // Stages: the mean of what the schedule asked for over the measured time.
        if (rate.staged)
            rate.target =
                rate.seconds > 0 ? (m_expectedAtEnd - (m_warmed ? m_expectedAtWarmup : 0)) / rate.seconds : 0;
        rate.Judge();
        if (m_stages) summary->stages = m_stages->Figures();
        if (measured) {
            const CLatencyHistogram& service = m_series.Last().serviceTimes;
            summary->serviceTime = m_warmed ? HistogramDifference(service, m_serviceTimesAtWarmup) : service;
            summary->serviceTime.RefineMax(service.Max());
        }
    }

    // Threads started since the baseline, the console's, the stop handler's
    // and those named `notOurs` (a library's) apart; -1 where the threads
    // cannot be listed.
    int ThreadsLeft(const std::string& notOurs) const {
        const int newThreads = m_threads.NewThreads(notOurs);
        return newThreads < 0 ? -1 : newThreads - m_console->OwnThreads() - StopSignal::HeldThreads();
    }

    const RunOptions& m_options;
    RunConsole* m_console;

    Chain m_chain;
    NorvClientModule m_module;
    ThreadCensus m_threads;
    // Before the factory, so that it outlives every request the factory paces.
    std::unique_ptr<CRequestPacer> m_pacer;
    CMessageFactory m_factory;
    PackService m_packService;
    HostService m_configService{plexa_ids::kConfig};
    HostService m_logService{plexa_ids::kLog};
    HostService m_securityService{plexa_ids::kSecurity};
    std::unique_ptr<AnsweringSide> m_answer;
    ClientSession m_client;

    Clock::time_point m_start;
    std::chrono::system_clock::time_point m_startWall, m_endWall;
    double m_seconds = 0;
    double m_warmup = 0;  // asked
    bool m_warmed = false;
    double m_warmupAt = 0;  // when it ended
    uint64_t m_answeredAtWarmup = 0;
    CLatencyHistogram m_lifetimesAtWarmup;
    CLatencyHistogram m_serviceTimesAtWarmup;
    uint64_t m_startedAtWarmup = 0;
    double m_pacedUntil = 0;
    int64_t m_startedAtEnd = 0;
    double m_expectedAtWarmup = 0, m_expectedAtEnd = 0;
    LoadShape m_shape;
    double m_firstRequestAt = -1;  // seconds since the start; below 0: not yet
    std::unique_ptr<StageTracker> m_stages;
    ModuleLineCounter m_moduleLines;
    RunSeries m_series;
    double m_lastSample = 0;
    std::string m_stoppedBy = "duration";
    bool m_managementFailed = false;
    bool m_sideLost = false;
};

}  // namespace

int RunLoadTest(const RunOptions& options, RunConsole* console, const AnsweringSideMaker& makeSide) {
    PlainConsole plain;
    LoadTestRun run(options, console != nullptr ? console : &plain);
    const int loaded = run.Load(makeSide);
    if (loaded != kExitOk) return loaded;
    run.Start();
    run.Measure();
    run.Stop();
    return run.Report();
}

}  // namespace plexa_host
