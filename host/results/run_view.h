// A run's JSON summary as the pictures and the report show it: what it was,
// what it measured, what went wrong, its second-by-second series and its
// latency spectra, and its tables (stages, a sweep's steps, serves, agents,
// benchmark threads). This is the one place that reads a summary for them;
// a member missing or of another type is left out, never trusted.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/results/summary_json.h"
#include "host/results/summary_merge.h"

namespace plexa_host {

// A latency spectrum on the scale of nines: x = -log10(1 - percentile / 100)
// (0 the minimum, 2 the 99th, 3 the 99.9th ...), y in ns. Each bucket is a
// level from the percentile below it to the one it reaches; the last one,
// the maximum, reaches `maxX`, the end of the scale.
struct Spectrum {
    std::vector<std::pair<double, double>> corners;  // (x, ns), two a bucket
    uint64_t samples = 0;
    double resolvedX = 0;  // log10(samples): the highest nine the samples tell
};

// `buckets` as a spectrum whose maximum reaches `maxX` (SpectrumEnd).
Spectrum SpectrumOf(const std::vector<Bucket>& buckets, double maxX);
// The end of the scale of nines for spectra of up to `samples`: a whole nine
// past the highest they resolve.
double SpectrumEnd(uint64_t samples);

struct ViewSecond {
    double t = 0, seconds = 0;  // start and length
    bool warmup = false;
    double perSecond = 0;  // answers, or a benchmark's cycles
    double target = -1;    // requests a second asked for; below 0: not paced
    double p99Ns = 0, serviceP99Ns = 0;
};

// A table of texts: a header and rows, already formatted for people.
struct ViewTable {
    std::string title;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

struct SweepPoint {
    double target = 0, achieved = 0, p99Ns = 0, serviceP99Ns = 0;
    bool held = true, withinBound = true;
};

struct RunView {
    std::string name;         // the file, or how the caller named it
    std::string mode;         // "async", "sync", "bench"; "sweep" for a sweep's document
    std::string latencyKind;  // "in-process lifetime", "NATS round trip from the intended start" ...
    // Runs of one group compare; merge refuses to add up runs of two.
    std::string group;
    std::string groupTitle;  // "asynchronous test, in-process lifetime"
    std::string legend;      // "a.json: 812 k answers/s" (the group's title says the kind)

    // Identity and settings: (label, text), in the order shown.
    std::vector<std::pair<std::string, std::string>> identity;
    // The figures a person reads first: (label, text).
    std::vector<std::pair<std::string, std::string>> figures;
    // What went wrong or needs a look: thresholds missed, a rate not held, leaks, errors.
    std::vector<std::string> warnings;

    std::vector<ViewSecond> series;
    std::vector<Bucket> latency;  // after the warm-up
    std::vector<Bucket> service;  // paced runs: the service times
    double warmupSeconds = 0;
    bool paced = false;
    double target = 0, achieved = 0;  // requests a second
    bool held = true;
    double p99Ns = 0, serviceP99Ns = 0;

    // A sweep's steps, its latency bound and knee (0: none found).
    std::vector<SweepPoint> sweep;
    double sweepBoundNs = 0, sweepKnee = 0;
    // Stage boundaries: (start s, label).
    std::vector<std::pair<double, std::string>> stageStarts;

    std::vector<ViewTable> tables;  // stages, steps, serves, agents, benchmark threads

    // A conducted run: its id; `agentOf` is the id of the run an agent's own summary belongs to.
    std::string conductRunId, agentOf, agentName;
};

// Whether the document is one the pictures and the report can show: a run
// summary of this host's, or a sweep's; *why says what it is otherwise.
bool ShowableSummary(const Json& document, std::string* why);

RunView ReadRunView(const Json& document, const std::string& name);

// Reads each file whole and checks that it is showable; each is named by its
// file name (by the path as given where two share a name). false with
// *error naming the file and the reason.
bool ReadSummaryFiles(const std::vector<std::string>& paths, std::vector<Json>* documents,
                      std::vector<std::string>* names, std::string* error);

}  // namespace plexa_host
