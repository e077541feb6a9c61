// The figures the host reads from its own side of the chain while a test
// runs and at its end: answers and refusals from the answering service,
// message lifetimes and live messages from the factory. The threads left
// at the end are counted by ThreadCensus (thread_census.h).
//
// Any thread; the counts are exact once the chain has stopped.
#pragma once

#include <cstdint>

#include "host/esb/latency_histogram.h"

namespace plexa_host {

class CAnswerService;
class CMessageFactory;

struct AnswerFigures {
    uint64_t answered = 0;         // answers the client accepted
    uint64_t refusedPuts = 0;      // answers the client's Deliver refused (its queue was full)
    uint64_t refusedForwards = 0;  // requests the answering service refused
    uint64_t registrations = 0;
    uint64_t timedOut = 0;  // requests a side gave up waiting for (0 in this process)
};

AnswerFigures ReadAnswerFigures(const CAnswerService& answer);

}  // namespace plexa_host
