/*
 * Finds new threads by comparing a sorted list of ids taken at the baseline with a fresh one.
 */
#include "host/run/thread_census.h"

#include <algorithm>
#include <thread>

namespace plexa_host {

namespace {

bool ListSorted(std::vector<long>* ids) {
    if (!ListThreadIds(ids)) return false;
    std::sort(ids->begin(), ids->end());
    return true;
}

}  // namespace

void ThreadCensus::TakeBaseline() {
    std::thread([] {}).join();
    m_known = ListSorted(&m_baseline);
}

int ThreadCensus::NewThreads() const {
    std::vector<long> now;
    if (!m_known || !ListSorted(&now)) return -1;
    int fresh = 0;
    // An ended thread is not subtracted: baseline 10, 20 and now 10, 30 give 1.
    for (long id : now)
        if (!std::binary_search(m_baseline.begin(), m_baseline.end(), id)) ++fresh;
    return fresh;
}

}  // namespace plexa_host
