// What a run measured, as the host reports it at the end: a text block for
// people and a JSON document for scripts (summary_json.h writes and reads
// it; the README documents its members).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/esb/latency_histogram.h"
#include "host/results/figure_format.h"
#include "host/results/module_figures.h"
#include "host/results/run_series.h"

namespace plexa_host {

// The kinds of latency a summary holds; summaries of different kinds do not add up.
inline constexpr char kLatencyInProcess[] = "in-process lifetime";

// An open-loop run's rate (--rate): what was asked and what the senders did.
struct RateFigures {
    double target = 0;    // requests a second asked for, in all; 0: the run was not paced
    int32_t senders = 0;  // the schedule's lanes, one per sender
    // The requests started in the measured time: after the warm-up, from
    // the first request on, up to the stop.
    uint64_t started = 0;
    double seconds = 0;
    double achieved = 0;  // started / seconds
    bool held = true;     // the achieved rate fell short by no more than kRateTolerance
    bool staged = false;  // stages of rates: `target` is their mean over the measured time

    // Short by more than this share of the target's requests (and by more
    // than one request per sender, the edges of the measured time) is not held.
    static constexpr double kRateTolerance = 0.01;
    bool Paced() const { return target > 0; }
    double BelowTargetPercent() const {
        return target > 0 && achieved < target ? 100.0 * (1 - achieved / target) : 0;
    }
    // Fills achieved and held from target, senders, started and seconds.
    void Judge();
};

// Whether `started` requests are close enough to the `expected` of a
// schedule of `senders` lanes: short by no more than the tolerance, or one
// request per sender (the edges of the time measured).
bool RateHeld(double expected, uint64_t started, int32_t senders);

// One stage of a staged run (--stages), over its part after the warm-up.
struct StageFigures {
    int32_t index = 0;        // 1, 2, ... in the order given
    double startSeconds = 0;  // since the test's start, as scheduled
    double seconds = 0;       // its length, as given
    double fromPerSecond = 0, toPerSecond = 0;
    double measuredSeconds = 0;  // the part of it measured: after the warm-up, up to the stop
    double targetRequests = 0;   // what the schedule asked for in that part
    uint64_t started = 0;
    double achievedPerSecond = 0;
    bool held = true;
    // Of the requests that ended in that part: from the intended start, and their service times.
    uint64_t p50Ns = 0, p99Ns = 0;
    uint64_t serviceP50Ns = 0, serviceP99Ns = 0;
};

struct RunSummary {
    std::string mode;           // "async", "sync" or "bench"
    int32_t sendFlag = 0;       // the chain's send_flag
    std::string chain;          // the chain file, or "built-in default"
    std::string module;         // the module file
    std::string moduleService;  // the module's descriptor: service identifier,
    int32_t moduleVersion = 0;  // version
    std::string moduleBuilt;    // and build date
    std::string hostName;
    std::string startUtc, endUtc;  // ISO 8601, UTC, of the test's start and end
    double startUnixSeconds = 0;   // the test's start, seconds since the epoch
    // The chain's settings as the run read them (overrides applied), in document order.
    std::vector<std::pair<std::string, std::string>> args;
    std::vector<std::pair<std::string, std::string>> answerSettings;
    std::string stoppedBy;       // "duration" or the signal's name
    double durationSeconds = 0;  // the whole test, warm-up included
    double warmupSeconds = 0;    // left out of the figures below
    uint64_t answeredInWarmup = 0;
    uint64_t answered = 0;  // after the warm-up
    double answersPerSecond = 0;
    // What the latency is: the lifetimes (Reset to Release) of the test's
    // requests in this process, or a side's own kind.
    std::string latencyKind = kLatencyInProcess;
    // Those lifetimes after the warm-up; the registration is none of them.
    // Paced runs: from each request's intended start (its slot).
    CLatencyHistogram latency;
    RateFigures rate;
    // Paced runs: the same requests from their real start, after the warm-up.
    CLatencyHistogram serviceTime;
    // Staged runs: each stage that began.
    std::vector<StageFigures> stages;
    uint64_t refusedPuts = 0;
    uint64_t refusedForwards = 0;
    uint64_t timedOut = 0;
    // The module's error lines that tell of a refused forward already counted
    // (its "TransferMsg err"): one refusal is one error, not two.
    uint64_t refusalErrorLines = 0;
    // Codec benchmark: what the module's report lines say, after the warm-up.
    int32_t benchThreadsConfigured = 0;
    ModuleFigures moduleFigures;
    int64_t liveMessages = 0;
    // Record packers the module took from the pack service and did not release.
    int32_t livePackers = 0;
    // Request bodies the host's messages could not keep (longer than their
    // limit, or no memory): requests that went without theirs. A host fault.
    int64_t bodiesNotKept = 0;
    // Threads of the process still running after the chain ended, the
    // host's own apart (-1: not known on this system).
    int threadsLeft = 0;
    std::vector<SeriesRecord> series;
    // The thresholds the run missed, each said as a sentence.
    std::vector<std::string> missedThresholds;
    // Further lines of the text form (label, value), shown before the leak checks.
    std::vector<std::pair<std::string, std::string>> extraLines;
    // Further members of the JSON object, each a key and a JSON value as text.
    std::vector<std::pair<std::string, std::string>> extraJson;

    // What --max-errors holds: every refusal and time-out once, and the
    // module's error lines that are not a refusal's own.
    uint64_t Errors() const { return refusedPuts + refusedForwards + timedOut + OtherErrorLines(); }
    uint64_t OtherErrorLines() const {
        return moduleFigures.errorLines - std::min(refusalErrorLines, moduleFigures.errorLines);
    }
};

// Text form: one line per figure, each marked as the host's with `prefix`.
std::string FormatSummary(const RunSummary& summary, const std::string& prefix);

}  // namespace plexa_host
