// The run's thread census leaves out the NATS library's threads, which the
// library starts from a caller under the mark or from its own threads, and
// counts every other thread that outlives the baseline.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "host/nats/library_threads.h"
#include "host/run/thread_census.h"

TEST(NatsLibraryThreads, TheCensusLeavesOutTheLibrarysThreadsAndTheirChildrenAndCountsTheRest) {
    plexa_host::ThreadCensus census;
    census.TakeBaseline();
    std::atomic<bool> stop{false};
    std::atomic<int> running{0};
    auto idle = [&] {
        ++running;
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::thread ours(idle);
    std::thread library;
    {
        plexa_nats::LibraryThreadMark mark;
        // A thread of the library's that starts another, as its reconnects do.
        library = std::thread([&] {
            std::thread inner(idle);
            idle();
            inner.join();
        });
    }
    char name[16] = {};
    ASSERT_EQ(pthread_getname_np(pthread_self(), name, sizeof name), 0);
    EXPECT_STRNE(name, plexa_nats::kLibraryThreadName) << "the caller's own name comes back";
    while (running < 3) std::this_thread::yield();

    EXPECT_EQ(census.NewThreads(), 3);
    EXPECT_EQ(census.NewThreads(plexa_nats::kLibraryThreadName), 1);
    stop = true;
    library.join();
    ours.join();
}
