// The threads of this process, to tell at the end of a run whether any
// thread of the chain is still running. Listing them is the platform's
// part (thread_census_posix.cpp: /proc/self/task; thread_census_windows.cpp:
// a tool-help snapshot).
//
// One thread at a time.
#pragma once

#include <string>
#include <vector>

namespace plexa_host {

class ThreadCensus {
public:
    // Remembers the threads running now. A thread is started and joined
    // first, so that a runtime's helper thread that comes with the first
    // thread (a sanitizer's) is already counted here.
    void TakeBaseline();
    // Threads running now that did not run at the baseline; -1 where the
    // threads cannot be listed. Threads named `notOurs` are left out: a
    // library's that the run used but does not own (it may keep them past
    // the run, and start new ones when it reconnects).
    int NewThreads(const std::string& notOurs = {}) const;

private:
    std::vector<long> m_baseline;
    bool m_known = false;
};

struct ListedThread {
    long id = 0;
    std::string name;  // empty where the platform gives none
};

// The platform's part: this process's threads, in no particular order;
// false where they cannot be listed.
bool ListThreads(std::vector<ListedThread>* threads);

}  // namespace plexa_host
