// The threads of this process, to tell at the end of a run whether any
// thread of the chain is still running. Listing them is the platform's
// part (thread_census_posix.cpp: /proc/self/task; thread_census_windows.cpp:
// a tool-help snapshot).
//
// One thread at a time.
#pragma once

#include <vector>

namespace plexa_host {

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

// The platform's part: the ids of this process's threads, in no particular
// order; false where they cannot be listed.
bool ListThreadIds(std::vector<long>* ids);

}  // namespace plexa_host
