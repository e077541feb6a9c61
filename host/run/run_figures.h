// The figures the host reads from its own side of the chain while a test
// runs and at its end: answers and refusals from the answering service,
// message lifetimes and live messages from the factory.
//
// Any thread; the counts are exact once the chain has stopped.
#pragma once

#include <cstdint>
#include <vector>

#include "host/esb/latency_histogram.h"

namespace plexa_host {

class CAnswerService;
class CMessageFactory;

struct AnswerFigures {
    uint64_t answered = 0;         // answers the client accepted
    uint64_t refusedPuts = 0;      // answers the client's Deliver refused (its queue was full)
    uint64_t refusedForwards = 0;  // requests the answering service refused
    uint64_t registrations = 0;
};

AnswerFigures ReadAnswerFigures(const CAnswerService& answer);

// Counts of `now` less those of `before`, bucket by bucket: the lifetimes of
// one interval.
CLatencyHistogram HistogramDifference(const CLatencyHistogram& now, const CLatencyHistogram& before);

// The threads of this process (Linux: /proc/self/task; Windows: a tool-help
// snapshot), to tell at the end
// whether any thread of the chain is still running.
class ThreadCensus {
public:
    // Remembers the threads running now. A thread is started and joined
    // first, so that a runtime's helper thread that comes with the first
    // thread (a sanitizer's) is already counted here.
    void TakeBaseline();
    // Threads running now that did not run at the baseline; -1 where the
    // threads cannot be listed.
    int NewThreads() const;

private:
    std::vector<long> m_baseline;
    bool m_known = false;
};

}  // namespace plexa_host
