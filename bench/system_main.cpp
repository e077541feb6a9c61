// plexa-bench-system: the whole system's figures next to the peer's, in one
// run. Every benchmark is one whole run (build the chain, warm up, measure a
// fixed window, stop); its figures go to the results directory, from which
// `--report` makes the table.
//
//   plexa-bench-system --results DIR [--window S] [--warmup S] [GB flags]
//   plexa-bench-system --results DIR --memory-seconds 60
//   plexa-bench-system --report DIR
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench/system_ceiling.h"
#include "bench/system_common.h"
#include "bench/system_limits.h"
#include "bench/system_report.h"
#include "bench/system_runs.h"
#include "bench/system_stdout.h"
#include "bench/zmq_peer.h"

namespace plexa_bench {

namespace {

// The peer's windowed test, the dispatch ceiling, the ring and the hand-off all get this window
// and refill, so that their rates stand on the same footing. RunMinimalRing needs the window below
// its 2048 slots.
constexpr int32_t kWindow = 1000;
constexpr int32_t kRefill = 500;
constexpr int32_t kPayload = 200;
// The default request as the module serialises it (the hand-off's own copy).
constexpr int32_t kRequestBytes = 332;

StdoutTap g_tap;

// Writes the first number of /proc/loadavg, the one-minute average; "0.42 0.30 0.25 ..." gives
// 0.42. A missing or unreadable file leaves load at -1 and no figure is written, so that the table
// does not get a false zero.
void PutLoad(const char* key) {
    double load = -1;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = -1;
        std::fclose(file);
    }
    if (load >= 0) PutFigure(key, load);
}

// Joins a figure name and a count: "async.ours" and 4 give "async.ours.4". Rounds reuse the same
// key, which is what lets the report gather their values.
std::string Key(const char* prefix, int32_t n) { return std::string(prefix) + "." + std::to_string(n); }

void PutPerSender(const std::string& key, const std::vector<double>& values) {
    for (size_t i = 0; i < values.size(); ++i) PutFigure(key + ".sender" + std::to_string(i), values[i]);
}

void PutPerSenderLatency(const std::string& key, const std::vector<plexa_host::CLatencyHistogram>& spans) {
    for (size_t i = 0; i < spans.size(); ++i) {
        const std::string sender = key + ".sender" + std::to_string(i);
        PutFigure(sender + ".p50", spans[i].Percentile(0.50) * 1e-3);
        PutFigure(sender + ".p99", spans[i].Percentile(0.99) * 1e-3);
    }
}

// One whole run per benchmark; the time GB shows is the measuring window.
template <typename Body>
void Register(const std::string& name, Body body) {
    // Only registers: the body runs later, inside RunSpecifiedBenchmarks, when the registering
    // function has long returned. It is therefore copied into the lambda, and each body must in
    // turn capture its locals by value.
    benchmark::RegisterBenchmark(name.c_str(),
                                 [body](benchmark::State& state) {
                                     for (auto _ : state) {
                                         // An empty string means success. The bodies return their
                                         // error before they write figures, so a failed run leaves
                                         // no value to pull the median.
                                         std::string error = body(state);
                                         // This is the configured window, not the time the body
                                         // took, so the bodies pass their rates as counters
                                         // instead of leaving GB to derive them.
                                         state.SetIterationTime(BenchTiming().windowSeconds);
                                         if (!error.empty()) {
                                             state.SkipWithError(error.c_str());
                                             break;
                                         }
                                     }
                                 })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

// The ZeroMQ peer's windowed test: one pair per sender, or (`spread`) every
// sender spread over every echo thread.
void RegisterPeerWindowed(const std::string& name, const char* key, int32_t n, bool spread) {
    Register(name + "/senders:" + std::to_string(n),
             [key, n, spread](benchmark::State& state) -> std::string {
                 PeerWindowSettings settings;
                 settings.senders = n;
                 settings.window = kWindow;
                 settings.refill = kRefill;
                 settings.payload = kPayload;
                 settings.spread = spread;
                 PeerResult r = RunPeerWindowed(settings);
                 if (!r.ok) return "a socket call failed";
                 state.counters["answers_per_s"] = r.answersPerSecond;
                 PutFigure(Key(key, n), r.answersPerSecond);
                 return "";
             });
}

void RegisterAsync(int32_t n) {
    Register("async/ours/senders:" + std::to_string(n), [n](benchmark::State& state) -> std::string {
        // The second argument is the number of workers, here one per sender; RegisterOneWorker
        // passes 1.
        RunResult r = RunAsyncTest(n, n);
        if (!r.ok) return r.error;
        state.counters["answers_per_s"] = r.perSecond;
        PutFigure(Key("async.ours", n), r.perSecond);
        PutFigure(Key("async.ours", n) + ".answered", static_cast<double>(r.answered));
        PutPerSender(Key("async.ours", n), r.perSender);
        return "";
    });
    RegisterPeerWindowed("async/peer_dealer_router", "async.peer", n, false);
    // One sender has no other echo thread to spread over, and RunDispatchCeiling does not take its
    // mutex for one, so both start at two senders.
    if (n > 1) {
        RegisterPeerWindowed("async/peer_spread", "async.peer_spread", n, true);
        Register("ceiling/dispatch/senders:" + std::to_string(n),
                 [n](benchmark::State& state) -> std::string {
                     const double rate = RunDispatchCeiling(n, kWindow, kRefill);
                     state.counters["answers_per_s"] = rate;
                     PutFigure(Key("ceiling.dispatch", n), rate);
                     return "";
                 });
    }
    Register("ceiling/ring/pairs:" + std::to_string(n), [n](benchmark::State& state) -> std::string {
        // kRequestBytes is copied in and out whole, so it must fit a ring slot: 332 of 384 bytes.
        const double rate = RunMinimalRing(n, kWindow, kRefill, kRequestBytes);
        state.counters["handoffs_per_s"] = rate;
        PutFigure(Key("ceiling.ring", n), rate);
        return "";
    });
    Register("ceiling/handoff/pairs:" + std::to_string(n), [n](benchmark::State& state) -> std::string {
        CeilingResult r = RunHandOffCeiling(n, kWindow, kRefill, kPayload);
        // A message still live means that not everything produced came back to the factory, so the
        // rate is withheld.
        if (r.liveAfter != 0) return "messages left live";
        state.counters["handoffs_per_s"] = r.handOffsPerSecond;
        PutFigure(Key("ceiling", n), r.handOffsPerSecond);
        return "";
    });
}

void RegisterSync(int32_t n) {
    Register("sync/ours/senders:" + std::to_string(n), [n](benchmark::State& state) -> std::string {
        RunResult r = RunSyncTest(n, n);
        if (!r.ok) return r.error;
        state.counters["round_trips_per_s"] = r.perSecond;
        state.counters["p99_us"] = r.spans.Percentile(0.99) * 1e-3;
        PutFigure(Key("sync.ours", n), r.perSecond);
        PutPerSender(Key("sync.ours", n), r.perSender);
        // The figures get this round's numbers under "sync.ours.4.span.p99" and the like, while
        // latency_ours_4.dat gathers all rounds so far, because PutLatency merges by curve name.
        PutLatency(Key("sync.ours", n) + ".span", "latency_ours_" + std::to_string(n), r.spans);
        PutPerSenderLatency(Key("sync.ours", n), r.spansPerSender);
        PutLatency(Key("sync.ours", n) + ".lifetime", "lifetime_ours_" + std::to_string(n), r.lifetimes);
        return "";
    });
    for (bool busy : {false, true}) {
        const std::string name = busy ? "sync/peer_req_rep_busy/senders:" : "sync/peer_req_rep/senders:";
        const std::string key = busy ? "sync.peer_busy" : "sync.peer";
        // key is a local of the loop, so it is captured as a string copy; a c_str() pointer would
        // dangle by the time the body runs.
        Register(name + std::to_string(n), [n, busy, key](benchmark::State& state) -> std::string {
            PeerResult r = RunPeerOneAtATime(n, kPayload, busy);
            if (!r.ok) return "a socket call failed";
            state.counters["round_trips_per_s"] = r.answersPerSecond;
            state.counters["p99_us"] = r.roundTrip.Percentile(0.99) * 1e-3;
            PutFigure(Key(key.c_str(), n), r.answersPerSecond);
            // The busy variant adds its rate only; the latency figures and the curve come from the
            // plain one, so the peer's curve file never mixes the two.
            if (busy) return "";
            PutPerSender(Key(key.c_str(), n), r.perSender);
            PutLatency(Key(key.c_str(), n) + ".span", "latency_peer_" + std::to_string(n), r.roundTrip);
            PutPerSenderLatency(Key(key.c_str(), n), r.roundTripPerSender);
            return "";
        });
    }
}

// The synchronous test against an answering service with threads of its own
// (--answer workers=N, as many as senders): every answer crosses threads.
void RegisterSyncAnswerWorkers(int32_t n) {
    Register("sync/ours_answer_workers/senders:" + std::to_string(n),
             [n](benchmark::State& state) -> std::string {
                 RunResult r = RunSyncTest(n, n, n);
                 if (!r.ok) return r.error;
                 state.counters["round_trips_per_s"] = r.perSecond;
                 state.counters["p99_us"] = r.spans.Percentile(0.99) * 1e-3;
                 PutFigure(Key("sync.ours_answer_workers", n), r.perSecond);
                 PutLatency(Key("sync.ours_answer_workers", n) + ".span",
                            "latency_ours_answer_workers_" + std::to_string(n), r.spans);
                 return "";
             });
}

// Many more senders (and workers) than cores: how far the rate falls from its peak.
void RegisterAsyncMany(int32_t n) {
    Register("async/ours/senders:" + std::to_string(n), [n](benchmark::State& state) -> std::string {
        RunResult r = RunAsyncTest(n, n);
        if (!r.ok) return r.error;
        state.counters["answers_per_s"] = r.perSecond;
        PutFigure(Key("async.ours", n), r.perSecond);
        return "";
    });
}

// The same tests with one worker for every sender: shows how much of the cost
// comes from spreading one sender's answers over many workers.
void RegisterOneWorker(int32_t n) {
    Register("async/ours_one_worker/senders:" + std::to_string(n),
             [n](benchmark::State& state) -> std::string {
                 // All n senders share one worker. Keys and curve names carry one_worker, so these
                 // values stay apart from the async.ours and sync.ours medians.
                 RunResult r = RunAsyncTest(n, 1);
                 if (!r.ok) return r.error;
                 state.counters["answers_per_s"] = r.perSecond;
                 PutFigure(Key("async.ours_one_worker", n), r.perSecond);
                 return "";
             });
    Register("sync/ours_one_worker/senders:" + std::to_string(n),
             [n](benchmark::State& state) -> std::string {
                 RunResult r = RunSyncTest(n, 1);
                 if (!r.ok) return r.error;
                 state.counters["round_trips_per_s"] = r.perSecond;
                 state.counters["p99_us"] = r.spans.Percentile(0.99) * 1e-3;
                 PutFigure(Key("sync.ours_one_worker", n), r.perSecond);
                 PutLatency(Key("sync.ours_one_worker", n) + ".span",
                            "latency_ours_one_worker_" + std::to_string(n), r.spans);
                 return "";
             });
}

// main registers one thread twice in each round, so codec.ours.1 gets two values per round: with
// --repeat 3 the median is taken over six.
void RegisterCodec(int32_t n) {
    Register("codec/ours/threads:" + std::to_string(n), [n](benchmark::State& state) -> std::string {
        RunResult r = RunCodecBenchmark(n, g_tap);
        if (!r.ok) return r.error;
        state.counters["cycles_per_s"] = r.perSecond;
        state.counters["per_thread"] = r.perSecond / n;
        PutFigure(Key("codec.ours", n), r.perSecond);
        PutPerSender(Key("codec.ours", n), r.perSender);
        return "";
    });
}

void RegisterMemory(int32_t senders, int32_t seconds) {
    const std::string name =
        "memory/async/senders:" + std::to_string(senders) + "/seconds:" + std::to_string(seconds);
    Register(name, [senders, seconds](benchmark::State& state) -> std::string {
        MemoryResult r = RunAsyncMemory(senders, seconds);
        if (!r.ok) return r.error;
        // Both counters are differences in KiB: a base of 20000 and a peak of 26000 show as 6000.
        // Growth can be negative if the process gave memory back after it settled.
        state.counters["peak_above_base_kb"] = static_cast<double>(r.peakKb - r.baseKb);
        state.counters["growth_kb"] = static_cast<double>(r.endKb - r.settledKb);
        PutFigure("memory.senders", senders);
        PutFigure("memory.seconds", seconds);
        PutFigure("memory.base_kb", static_cast<double>(r.baseKb));
        PutFigure("memory.peak_kb", static_cast<double>(r.peakKb));
        PutFigure("memory.settled_kb", static_cast<double>(r.settledKb));
        PutFigure("memory.end_kb", static_cast<double>(r.endKb));
        PutFigure("memory.request_bytes", r.requestBytes);
        PutFigure("memory.pooled_messages", static_cast<double>(r.pooledMessages));
        PutFigure("memory.answers_per_s", r.answersPerSecond);
        // The two series are written in step, so r.pooled must have at least as many entries as
        // r.rssKb. Names count from 1.
        for (size_t i = 0; i < r.rssKb.size(); ++i) {
            PutFigure("memory.rss_kb." + std::to_string(i + 1), static_cast<double>(r.rssKb[i]));
            PutFigure("memory.pooled." + std::to_string(i + 1), static_cast<double>(r.pooled[i]));
        }
        return "";
    });
}

// Takes our own flags out of argv so that GB sees only its own.
struct Flags {
    std::string results = ".";
    std::string report;
    // 0 selects the ordinary suite; a positive value selects the memory run alone.
    int32_t memorySeconds = 0;
    int32_t memorySenders = 8;
    int32_t repeat = 1;
};

// Keeps the arguments that are not ours by moving them down in argv; kept never passes i, so
// nothing unread is overwritten. With "--results out --benchmark_filter=sync" only the filter
// stays and argc becomes 2. A flag of ours without its value falls through to the last branch and
// is later refused by ReportUnrecognizedArguments.
Flags TakeFlags(int* argc, char** argv) {
    Flags flags;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < *argc;
        if (arg == "--results" && hasValue)
            flags.results = argv[++i];
        else if (arg == "--report" && hasValue)
            flags.report = argv[++i];
        else if (arg == "--window" && hasValue)
            BenchTiming().windowSeconds = std::atof(argv[++i]);
        else if (arg == "--warmup" && hasValue)
            BenchTiming().warmupSeconds = std::atof(argv[++i]);
        else if (arg == "--memory-seconds" && hasValue)
            flags.memorySeconds = std::atoi(argv[++i]);
        else if (arg == "--memory-senders" && hasValue)
            flags.memorySenders = std::atoi(argv[++i]);
        else if (arg == "--repeat" && hasValue)
            flags.repeat = std::atoi(argv[++i]);
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    // argv must end in a null pointer, and kept is at most the old argc, so the write stays inside
    // the array.
    argv[kept] = nullptr;
    return flags;
}

}  // namespace

}  // namespace plexa_bench

int main(int argc, char** argv) {
    using namespace plexa_bench;
    Flags flags = TakeFlags(&argc, argv);
    if (!flags.report.empty()) return WriteReport(flags.report) ? 0 : 1;
    // First, so that --help and a mistyped flag leave no results behind.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    std::error_code made;
    std::filesystem::create_directories(flags.results, made);
    SetResultsDir(flags.results);
    if (flags.memorySeconds == 0) {
        PutFigure("run.started", static_cast<double>(std::time(nullptr)));
        // Other work on the machine shows in the figures; the table says how much there was.
        PutLoad("run.load1");
        PutFigure("run.cores", UsableCores());
    }

    if (flags.memorySeconds > 0) {
        // Alone in its process: the peak it reads is its own.
        RegisterMemory(flags.memorySenders, flags.memorySeconds);
    } else {
        // Ours and the peer's side by side, and the rounds interleaved, so that
        // a busy spell of the machine falls on both; the report takes medians.
        for (int32_t round = 0; round < flags.repeat; ++round) {
            for (int32_t n : {1, 2, 4, 8}) RegisterAsync(n);
            for (int32_t n : {1, 4}) {
                RegisterSync(n);
                RegisterSyncAnswerWorkers(n);
            }
            RegisterAsyncMany(100);
            RegisterOneWorker(4);
            RegisterOneWorker(8);
            // The one-thread baseline before and after the others: a single
            // thread is the most exposed to other work on the machine.
            for (int32_t n : {1, 2, 4, 8, 1}) RegisterCodec(n);
        }
    }

    // The module's lines go into the tap; ours go to standard error.
    if (!g_tap.Begin()) std::perror("plexa-bench-system: standard output not tapped");
    benchmark::ConsoleReporter display(benchmark::ConsoleReporter::OO_Tabular);
    display.SetOutputStream(&std::cerr);
    display.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&display);
    g_tap.End();
    if (flags.memorySeconds == 0) PutLoad("run.load1.end");
    PutFigure(flags.memorySeconds > 0 ? "module.error_lines.memory" : "module.error_lines",
              static_cast<double>(g_tap.ErrorLines()));
    benchmark::Shutdown();
    return 0;
}
