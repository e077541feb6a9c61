/*
 * Stores the ids of the threads running at the baseline and later counts listed threads whose ids
 * are not among them.
 */
#include "host/run/thread_census.h"

#include <algorithm>
#include <thread>

namespace plexa_host {

void ThreadCensus::TakeBaseline() {
    std::thread([] {}).join();
    std::vector<ListedThread> threads;
    m_known = ListThreads(&threads);
    m_baseline.clear();
    for (const ListedThread& t : threads) m_baseline.push_back(t.id);
    // The binary search in NewThreads needs the ids in order.
    std::sort(m_baseline.begin(), m_baseline.end());
}

int ThreadCensus::NewThreads(const std::string& notOurs) const {
    std::vector<ListedThread> now;
    // Without a usable baseline every thread would count as new.
    if (!m_known || !ListThreads(&now)) return -1;
    int fresh = 0;
    for (const ListedThread& t : now) {
        if (!notOurs.empty() && t.name == notOurs) continue;
        if (!std::binary_search(m_baseline.begin(), m_baseline.end(), t.id)) ++fresh;
    }
    return fresh;
}

}  // namespace plexa_host
