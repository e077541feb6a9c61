// Whole runs of the real module, one test mode each: build the chain, start
// it, wait for the first answers, warm up, measure over the window, stop and
// release. Each run says whether the module ended clean (live count 0).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/esb/latency_histogram.h"

namespace plexa_bench {

class StdoutTap;

struct RunResult {
    bool ok = false;
    std::string error;
    double perSecond = 0;                 // answers (or cycles) per second, all senders or threads
    std::vector<double> perSender;        // the same per sender or thread
    uint64_t answered = 0;                // answers within the window
    plexa_host::CLatencyHistogram spans;  // synchronous: each sender's request-to-request span
    std::vector<plexa_host::CLatencyHistogram> spansPerSender;  // the same, sender by sender
    plexa_host::CLatencyHistogram lifetimes;  // synchronous: the factory's message lifetimes
    int64_t liveAfter = -1;                   // factory live count after Release
    uint64_t moduleErrorLines = 0;            // "TransferMsg err" / "err" lines during the run
};

// Asynchronous test: `senders` senders and `workers` workers (thread_num).
RunResult RunAsyncTest(int32_t senders, int32_t workers);
// Synchronous test with the per-sender probe; `answerWorkers` threads of the
// answering service's own answer (0: inline).
RunResult RunSyncTest(int32_t senders, int32_t workers, int32_t answerWorkers = 0);
// Codec benchmark: counts the module's own result lines through the tap.
RunResult RunCodecBenchmark(int32_t threads, StdoutTap& tap);

struct MemoryResult {
    bool ok = false;
    std::string error;
    int64_t baseKb = 0;          // VmRSS with the client initialised, before the start
    int64_t peakKb = 0;          // VmHWM at the end
    int64_t settledKb = 0;       // VmRSS after the first 10 s
    int64_t endKb = 0;           // VmRSS at the end
    int64_t pooledMessages = 0;  // messages the factory made
    int32_t requestBytes = 0;    // one request serialised
    double answersPerSecond = 0;
    std::vector<int64_t> rssKb;   // one reading per second
    std::vector<int64_t> pooled;  // messages the factory had made, each second
    int64_t liveAfter = -1;
};

// Asynchronous test over `seconds`, reading the resident memory each second.
MemoryResult RunAsyncMemory(int32_t senders, int32_t seconds);

}  // namespace plexa_bench
