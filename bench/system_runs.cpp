/*
 * Measures by difference: the chain's counters and histograms run on from the start, so a run
 * copies them when its window opens and subtracts the copies when it closes. The asynchronous and
 * synchronous runs share the wait, the window and the closing step. The codec run takes its
 * figures from the module's printed lines through the tap, and the memory run samples the process
 * from the start, without a warm-up. A chain that cannot be created ends the run at once, with
 * liveAfter still at -1.
 */
#include "bench/system_runs.h"

#include <valgrind/callgrind.h>

#include <algorithm>
#include <map>

#include "bench/system_common.h"
#include "bench/system_module.h"
#include "bench/system_stdout.h"
#include "interfaces/iesb_message.h"

namespace plexa_bench {

namespace {

constexpr double kFirstAnswerLimitSeconds = 15.0;

// Polls the chain's total every millisecond. The total is tested before the clock, so answers that
// are already there succeed without a sleep.
bool WaitForAnswers(const ModuleChain& chain, uint64_t atLeast) {
    const double deadline = NowSeconds() + kFirstAnswerLimitSeconds;
    while (chain.Answered() < atLeast) {
        if (NowSeconds() > deadline) return false;
        SleepSeconds(0.001);
    }
    return true;
}

// The window over the answering service's counters, per sender.
void MeasureAnswers(const ModuleChain& chain, int32_t senders, RunResult* result) {
    // Holds the opening counts first and the differences later. The sums below are added to
    // `result`, which must therefore come in with zero totals and an empty perSender.
    std::vector<uint64_t> before(static_cast<size_t>(senders));
    // Under callgrind the window's instructions are dumped on their own (no-ops otherwise).
    CALLGRIND_ZERO_STATS;
    const double start = NowSeconds();
    for (int32_t i = 0; i < senders; ++i) before[i] = chain.AnsweredBy(i);
    SleepSeconds(BenchTiming().windowSeconds);
    const double end = NowSeconds();
    // Both loops read the senders in the same order straight after their clock reading, so the two
    // readings of one sender lie about end - start apart, however many senders there are.
    for (int32_t i = 0; i < senders; ++i) before[i] = chain.AnsweredBy(i) - before[i];
    CALLGRIND_DUMP_STATS_AT("window");
    for (int32_t i = 0; i < senders; ++i) {
        // With 30000 and 10000 answers in a window of 2 s, perSender becomes 15000 and 5000,
        // perSecond 20000 and answered 40000.
        result->answered += before[i];
        result->perSender.push_back(static_cast<double>(before[i]) / (end - start));
        result->perSecond += result->perSender.back();
    }
}

// Can only withdraw a success, never grant one: callers set ok before the call, and a run that has
// already failed keeps its first error text while liveAfter is still filled in.
void Finish(ModuleChain& chain, RunResult* result) {
    result->liveAfter = chain.StopAndRelease();
    if (result->ok && result->liveAfter != 0) {
        result->ok = false;
        result->error = std::to_string(result->liveAfter) + " messages still live after Release";
    }
}

}  // namespace

RunResult RunAsyncTest(int32_t senders, int32_t workers) {
    RunResult result;
    ClientSettings settings;
    settings.sendFlag = 0;
    settings.senders = senders;
    settings.workers = workers;
    ModuleChain chain;
    if (!chain.Create(settings, &result.error)) return result;
    chain.Start();
    if (!WaitForAnswers(chain, 1)) {
        result.error = "no answer within the limit";
        Finish(chain, &result);
        return result;
    }
    SleepSeconds(BenchTiming().warmupSeconds);
    MeasureAnswers(chain, senders, &result);
    result.ok = true;
    Finish(chain, &result);
    return result;
}

RunResult RunSyncTest(int32_t senders, int32_t workers, int32_t answerWorkers) {
    RunResult result;
    ClientSettings settings;
    settings.sendFlag = 2;
    settings.senders = senders;
    settings.workers = workers;
    settings.answerWorkers = answerWorkers;
    settings.probeSenders = true;
    ModuleChain chain;
    if (!chain.Create(settings, &result.error)) return result;
    chain.Factory().SetLifetimeRecording(true);
    chain.Start();
    if (!WaitForAnswers(chain, 1)) {
        result.error = "no answer within the limit";
        Finish(chain, &result);
        return result;
    }
    SleepSeconds(BenchTiming().warmupSeconds);
    // Copied after the warm-up, so that Since leaves out what was booked before this point. The
    // copies enclose the window of MeasureAnswers and so cover slightly more time than it does.
    std::vector<plexa_host::CLatencyHistogram> spansBefore;
    for (int32_t i = 0; i < senders; ++i) spansBefore.push_back(chain.SenderSpans(i));
    const plexa_host::CLatencyHistogram lifetimesBefore = chain.Factory().LifetimeHistogram();
    MeasureAnswers(chain, senders, &result);
    for (int32_t i = 0; i < senders; ++i) {
        result.spansPerSender.push_back(Since(chain.SenderSpans(i), spansBefore[i]));
        result.spans.Merge(result.spansPerSender.back());
    }
    result.lifetimes = Since(chain.Factory().LifetimeHistogram(), lifetimesBefore);
    result.ok = true;
    Finish(chain, &result);
    return result;
}

RunResult RunCodecBenchmark(int32_t threads, StdoutTap& tap) {
    RunResult result;
    ClientSettings settings;
    settings.sendFlag = 1;
    settings.senders = threads;
    settings.workers = 1;
    settings.synprintCount = 100000;
    ModuleChain chain;
    if (!chain.Create(settings, &result.error)) return result;
    // Taken before the start, so that lines an earlier run left in the same tap are not counted
    // for this one.
    const size_t first = tap.CodecReportCount();
    chain.Start();
    // Each thread's first line covers its start; the figures begin after it.
    const double deadline = NowSeconds() + kFirstAnswerLimitSeconds;
    // Its size is the number of different threads heard from; a fast thread that prints several
    // lines still counts once.
    std::map<int32_t, size_t> seen;
    size_t from = first;
    while (static_cast<int32_t>(seen.size()) < threads && NowSeconds() < deadline) {
        SleepSeconds(0.01);
        for (const CodecReport& r : tap.CodecReports(from)) ++seen[r.thread];
        from = tap.CodecReportCount();
    }
    // Tests the threads rather than the clock, so a last report that arrives just as the limit
    // passes is still accepted.
    if (static_cast<int32_t>(seen.size()) < threads) {
        result.error = "not every thread reported within the limit";
        Finish(chain, &result);
        return result;
    }
    // At least two seconds even when the configured window is shorter, to give each thread time to
    // complete an interval.
    SleepSeconds(std::max(BenchTiming().windowSeconds, 2.0));
    std::map<int32_t, std::pair<int64_t, int64_t>> sums;  // thread: cycles, ms
    for (const CodecReport& r : tap.CodecReports(from)) {
        sums[r.thread].first += r.cycles;
        sums[r.thread].second += r.intervalMs;
    }
    for (int32_t i = 0; i < threads; ++i) {
        const auto& s = sums[i];
        // Divides by the intervals the module printed, not by the time slept here. Two lines of
        // 100000 cycles over 50 ms and 150 ms give 200000 * 1000 / 200 = 1000000 per second. A
        // thread without a line gets an empty entry from the map and so 0.0, which fails the run
        // below.
        result.perSender.push_back(s.second > 0 ? s.first * 1000.0 / static_cast<double>(s.second) : 0.0);
        result.perSecond += result.perSender.back();
    }
    result.ok = std::all_of(result.perSender.begin(), result.perSender.end(), [](double v) { return v > 0; });
    if (!result.ok) result.error = "a thread reported no full interval in the window";
    Finish(chain, &result);
    return result;
}

MemoryResult RunAsyncMemory(int32_t senders, int32_t seconds) {
    MemoryResult result;
    ClientSettings settings;
    settings.sendFlag = 0;
    settings.senders = senders;
    settings.workers = senders;
    ModuleChain chain;
    if (!chain.Create(settings, &result.error)) return result;
    {
        // The size of one request as the module builds it.
        IEsbMessage* m = chain.Factory().NewMessage();
        m->Reset(0, 1001);
        m->Field(11)->PutInt(0, 0);
        m->Field(100)->PutText("norvclient", 2);
        m->Field(100)->PutText("norvclient#0001", 1);
        m->Field(12)->PutInt(0, 0);
        std::vector<uint8_t> body(static_cast<size_t>(settings.packSize), 1);
        m->Field(8)->PutBytes(body.data(), settings.packSize);
        m->Serialize(&result.requestBytes);
        // Given back before the test starts, so that this sample is not among the live messages
        // counted at the end.
        m->Release();
    }
    result.baseKb = StatusKb("VmRSS");
    chain.Start();
    const double start = NowSeconds();
    for (int32_t s = 1; s <= seconds; ++s) {
        // Sleeps towards a fixed point on the clock, so the cost of the readings does not add up:
        // if the third reading ends at 3.02 s, the next sleep is 0.98 s.
        SleepSeconds(start + s - NowSeconds());
        result.rssKb.push_back(StatusKb("VmRSS"));
        result.pooled.push_back(chain.Factory().PooledMessageCount());
        // A run shorter than ten seconds takes its last reading: with `seconds` at 5, the one
        // after 5 s.
        if (s == std::min(10, seconds)) result.settledKb = result.rssKb.back();
    }
    const double end = NowSeconds();
    // The chain is new, so its total is this run's own; the time before the first answer is part
    // of the average.
    result.answersPerSecond = static_cast<double>(chain.Answered()) / (end - start);
    result.endKb = StatusKb("VmRSS");
    // The kernel keeps this mark for the whole life of the process, so a higher peak from before
    // this run still shows here.
    result.peakKb = StatusKb("VmHWM");
    result.pooledMessages = chain.Factory().PooledMessageCount();
    result.liveAfter = chain.StopAndRelease();
    result.ok = result.liveAfter == 0;
    if (!result.ok) result.error = std::to_string(result.liveAfter) + " messages still live after Release";
    return result;
}

}  // namespace plexa_bench
