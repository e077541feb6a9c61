// The far end of the client's chain as the host drives and reads it: by
// default our answering service in this process; another side (a bridge to
// answering services elsewhere) can take its place.
//
// Host thread, except Figures, which the progress line reads while the test
// runs.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/results/run_series.h"
#include "host/results/run_summary.h"
#include "host/run/answer_settings.h"
#include "host/run/chain_file.h"
#include "host/run/run_figures.h"

class IMessageService;

namespace plexa_host {

class CMessageFactory;

class AnsweringSide {
public:
    virtual ~AnsweringSide() = default;
    // The client's next neighbour; its SetPrevious is called with the client.
    virtual IMessageService* Service() = 0;
    // For the banner: "answer (2 workers)".
    virtual std::string Describe() const = 0;
    virtual AnswerFigures Figures() const = 0;
    // After the client's stop: ends the side's threads; nothing reaches the
    // client afterwards.
    virtual void Stop() = 0;
    // Lines and JSON members of the side's own for the summary.
    virtual void AddToSummary(RunSummary* /*summary*/) const {}
    // Why the side can answer no more (its link to remote answering services
    // closed for good), empty while it can; the run then ends with that
    // reason and kExitSideLost. Any thread.
    virtual std::string Ended() const { return {}; }
    // The latencies the side measures itself (a bridge: round trips), so far;
    // false when the factory's message lifetimes are the measure. Any thread.
    // In a paced run (Pace called) they run from each request's intended start.
    virtual bool Latencies(CLatencyHistogram* /*out*/) const { return false; }
    // A paced run's service times the side measures itself (a bridge: its
    // round trips), so far; false when the factory's are the measure.
    virtual bool ServiceTimes(CLatencyHistogram* /*out*/) const { return false; }
    // Before the start, when the run is paced (--rate).
    virtual void Pace() {}
    // The test starts now (the client's start event follows at once).
    virtual void Started() {}
    // Counts of the side's own for the time series, each by its name and
    // as counted so far (e.g. {"reconnects", 3}); the series records each
    // second's increase under that name, in the JSON and the CSV. Called
    // once a second while the test runs; the same names every time.
    virtual void SeriesCounts(NamedCounts* /*counts*/) const {}
    // At the warm-up's end: what a side measures of its own (its latency,
    // say) starts here, as the run's figures do.
    virtual void EndWarmup() {}
    // The name of the threads of a library the side uses that are not the
    // run's: the library may keep them after the run, or start new ones on
    // a reconnect. The run's thread census leaves them out. Empty: none.
    virtual std::string LibraryThreadName() const { return {}; }
    // What the side's latency is, for the summary: summaries of different
    // kinds are not merged.
    virtual std::string LatencyKind() const { return kLatencyInProcess; }
};

// Makes the side for a chain; null with the reason in *error.
using AnsweringSideMaker = std::function<std::unique_ptr<AnsweringSide>(
    const Chain& chain, CMessageFactory* factory, std::string* error)>;

// Our answering service with the chain's <answer> settings.
std::unique_ptr<AnsweringSide> MakeLocalAnsweringSide(const Chain& chain, CMessageFactory* factory,
                                                      std::string* error);

}  // namespace plexa_host
