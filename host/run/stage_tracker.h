// The figures of each stage of a staged run. The run hands over what it has
// counted so far at each stage's end, at the warm-up's end and at the stop;
// a stage's figures are the difference between the snapshot where its
// measured part began and the one where it ended.
//
// Run thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "host/esb/latency_histogram.h"
#include "host/esb/rate_profile.h"
#include "host/results/run_summary.h"

namespace plexa_host {

// What the run has counted by `at` (seconds since the test's start).
struct StageSnapshot {
    double at = 0;
    uint64_t started = 0;  // requests started
    double expected = 0;   // requests the schedule asked for
    CLatencyHistogram lifetimes, serviceTimes;
};

class StageTracker {
public:
    // The stages as given; the schedule began at `firstRequestAt` (the
    // first request fixed it), with `senders` lanes; `measuring`: the
    // warm-up had ended by then (or there was none).
    StageTracker(const std::vector<RateStage>& stages, int32_t senders, double firstRequestAt,
                 bool measuring);

    // When the stage in progress ends; below 0 when none is left.
    double NextEnd() const;
    // A snapshot at a stage's end or at the warm-up's end (`measuring` from then on).
    void Take(const StageSnapshot& snapshot, bool measuring);
    // At the stop: the stage in progress ends here.
    void Finish(const StageSnapshot& snapshot);
    // Once the senders have stopped: each stage's requests counted again as
    // `startedBy(at)` gives them, the requests whose slots lay before `at`
    // that were started by the stop. A sender running late takes a stage's
    // last slots after the stage's end; counted by their slots, they stay
    // the stage's.
    void Recount(const std::function<uint64_t(double at)>& startedBy);
    const std::vector<StageFigures>& Figures() const { return m_figures; }

private:
    struct Planned {
        int32_t index = 0;
        double start = 0, seconds = 0, from = 0, to = 0;
    };
    void Close(const Planned& stage, const StageSnapshot& from, const StageSnapshot& to);

    std::vector<Planned> m_planned;  // those of some length
    int32_t m_senders;
    size_t m_current = 0;
    bool m_open = false;  // the current stage's measured part has begun, at m_begin
    StageSnapshot m_begin;
    std::vector<StageFigures> m_figures;
    std::vector<std::pair<double, double>> m_spans;  // each figure's measured part: from, to
};

}  // namespace plexa_host
