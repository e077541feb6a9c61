/*
 * Checks the platform layer's event, thread, mutex and clock by running them against each other on
 * real threads. Most tests wrap a lambda in FnThread, start it, steer it through CEvents and
 * atomics, then use Stop(-1) to wait for its end before reading the final results. The lambdas
 * capture the test's locals by reference, so those locals are declared ahead of the threads and
 * outlive them. Waits that must succeed mostly carry a long limit, so a lost wake-up shows as a
 * failed check, not as a hang.
 */
#include "plexa_os/plexa_os.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

using namespace PLEXA2;

namespace {

// Generous limit for anything that must happen: only a fault reaches it.
constexpr long kMustHappenMs = 20000;

// A thread whose body is given by the test. It stops its thread in its own
// destructor, since the body uses the object's members.
class FnThread : public CThread {
public:
    explicit FnThread(std::function<int32_t(FnThread&)> body) : m_body(std::move(body)) {}
    ~FnThread() override { Stop(-1); }
    int32_t Run() override { return m_body(*this); }

private:
    std::function<int32_t(FnThread&)> m_body;
};

// ---------------------------------------------------------------- CEvent

TEST(CEventTest, StartsUnsetAndTimedWaitTimesOut) {
    CEvent byDefault;
    CEvent unset(false);
    for (CEvent* event : {&byDefault, &unset}) {
        EXPECT_EQ(event->Wait(0), EVENT_TIMEOUT);
        EXPECT_EQ(event->Wait(30), EVENT_TIMEOUT);
    }
}

// An event holds a state, not a count: five Sets with nobody waiting leave the same single release
// as one. In the row {true, 1, true} the Set finds the event already set and adds nothing, so the
// second Wait(0) times out.
TEST(CEventTest, SetsBeforeWaitAreOneSetUsedUpByOneWait) {
    struct Case {
        bool initiallySet;
        int sets;
        bool firstWaitReturns;
    };
    const Case cases[] = {{false, 0, false}, {false, 1, true}, {false, 2, true},
                          {false, 5, true},  {true, 0, true},  {true, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "initiallySet=" << c.initiallySet << " sets=" << c.sets);
        CEvent event(c.initiallySet);
        for (int i = 0; i < c.sets; ++i) EXPECT_EQ(event.Set(), 0);
        EXPECT_EQ(event.Wait(0), c.firstWaitReturns ? EVENT_SIGNALED : EVENT_TIMEOUT);
        // However many Sets came before: the state is back to unset.
        EXPECT_EQ(event.Wait(0), EVENT_TIMEOUT);
        EXPECT_EQ(event.Wait(10), EVENT_TIMEOUT);
        // And it works again afterwards.
        event.Set();
        EXPECT_EQ(event.Wait(-1), EVENT_SIGNALED);
    }
}

TEST(CEventTest, SetReleasesASleepingWaiterAndIsUsedUp) {
    // Runs once without a limit and once with a limit too long to be reached, so that both kinds
    // of wait are woken by a Set.
    for (long timeout : {-1L, kMustHappenMs}) {
        SCOPED_TRACE(timeout);
        CEvent event;
        std::atomic<bool> returned{false};
        std::atomic<int> result{-1};
        FnThread waiter([&](FnThread&) {
            result = event.Wait(timeout);
            returned = true;
            return 0;
        });
        ASSERT_EQ(waiter.Start(), 0);
        // Long enough for the waiter to be asleep, not spinning.
        SleepX(50);
        EXPECT_FALSE(returned.load()) << "Wait returned without a Set";
        event.Set();
        // Stop(-1) returns after the waiter has ended, so the result read next is final and the
        // Set has already been used up.
        EXPECT_EQ(waiter.Stop(-1), 0);
        EXPECT_EQ(result.load(), EVENT_SIGNALED);
        EXPECT_EQ(event.Wait(0), EVENT_TIMEOUT) << "the released Wait did not use up the Set";
    }
}

// Hand-offs both ways, most caught while the waiter spins, some only after
// it sleeps: none may be lost or doubled.
TEST(CEventTest, PingPongLosesNoSet) {
    constexpr int kRounds = 20000;
    CEvent ping;
    CEvent pong;
    std::atomic<int> answered{0};
    FnThread responder([&](FnThread&) {
        for (int i = 0; i < kRounds; ++i) {
            // The 1 is not what fails the test, as Stop gives 0 whatever the body returned. The
            // missing pong does: the main loop breaks off with round below kRounds.
            if (ping.Wait(kMustHappenMs) != EVENT_SIGNALED) return 1;
            // Delays the answer in rounds 999, 1999 and so on, so the main thread goes to sleep on
            // pong. The sleep at rounds 500, 1500 and so on in the main loop does the same to this
            // thread on ping.
            if (i % 1000 == 999) SleepX(2);
            ++answered;
            pong.Set();
        }
        return 0;
    });
    ASSERT_EQ(responder.Start(), 0);
    int round = 0;
    for (; round < kRounds; ++round) {
        if (round % 1000 == 500) SleepX(2);
        ping.Set();
        if (pong.Wait(kMustHappenMs) != EVENT_SIGNALED) break;
        // The responder counts before it sets pong, so after round 0 the count must be exactly 1.
        // A higher count means one ping released two waits.
        if (answered.load() != round + 1) break;
    }
    EXPECT_EQ(round, kRounds);
    EXPECT_EQ(responder.Stop(-1), 0);
    EXPECT_EQ(answered.load(), kRounds);
    EXPECT_EQ(ping.Wait(0), EVENT_TIMEOUT);
    EXPECT_EQ(pong.Wait(0), EVENT_TIMEOUT);
}

TEST(CEventTest, EachSetReleasesExactlyOneOfSeveralWaiters) {
    constexpr int kWaiters = 4;
    constexpr int kSets = 2000;
    CEvent work;
    CEvent ack;
    std::atomic<bool> done{false};
    std::atomic<int> released{0};
    std::vector<std::unique_ptr<FnThread>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        // Held by pointer, so the vector can grow without moving the object of a thread that is
        // already running.
        waiters.push_back(std::make_unique<FnThread>([&](FnThread&) {
            for (;;) {
                work.Wait(-1);
                // Looked at after the wait, so a Set sent once done is true ends one waiter and is
                // not counted as a release.
                if (done) break;
                ++released;
                ack.Set();
            }
            ack.Set();
            return 0;
        }));
        ASSERT_EQ(waiters.back()->Start(), 0);
    }
    for (int i = 0; i < kSets; ++i) {
        if (i % 500 == 0) SleepX(5);  // let all of them fall asleep now and then
        work.Set();
        // The next Set must wait for this acknowledgement: two Sets with no Wait between them
        // merge into one, and the count would fall short.
        ASSERT_EQ(ack.Wait(kMustHappenMs), EVENT_SIGNALED) << "set " << i << " released nobody";
        ASSERT_EQ(released.load(), i + 1) << "set " << i << " released more than one";
    }
    done = true;
    for (int i = 0; i < kWaiters; ++i) {
        // One Set for each waiter, again with an ack between. Merged Sets would leave a waiter
        // asleep in Wait(-1), and the Stop(-1) below would not return.
        work.Set();
        ASSERT_EQ(ack.Wait(kMustHappenMs), EVENT_SIGNALED);
    }
    for (auto& waiter : waiters) EXPECT_EQ(waiter->Stop(-1), 0);
    EXPECT_EQ(released.load(), kSets);
}

// ---------------------------------------------------------------- CThread

TEST(CThreadTest, StopOfNeverStartedThreadReturnsAtOnce) {
    FnThread thread([](FnThread&) { return 0; });
    EXPECT_EQ(thread.m_hThread, nullptr);
    EXPECT_FALSE(thread.m_bStop.load());
    EXPECT_EQ(thread.Stop(-1), 0);
    // Stop leaves its request behind even when there was no thread to wait for.
    EXPECT_TRUE(thread.m_bStop.load());
    EXPECT_EQ(thread.Signal(), 0);
}

// Pins the order of the two members in memory; swapping their declarations in CThread fails here.
TEST(CThreadTest, StopRequestComesBeforeHandle) {
    FnThread thread([](FnThread&) { return 0; });
    EXPECT_LT(reinterpret_cast<const char*>(&thread.m_bStop),
              reinterpret_cast<const char*>(&thread.m_hThread));
}

TEST(CThreadTest, StopEndsAPollingLoop) {
    std::atomic<bool> sawStop{false};
    CEvent started;
    FnThread thread([&](FnThread& self) {
        started.Set();
        while (!self.m_bStop) SleepX(1);
        sawStop = true;
        return 7;
    });
    ASSERT_EQ(thread.Start(), 0);
    EXPECT_NE(thread.m_hThread, nullptr);
    // Makes sure the body is running, and so still polling m_bStop, when the second Start is
    // tried.
    ASSERT_EQ(started.Wait(kMustHappenMs), EVENT_SIGNALED);
    EXPECT_NE(thread.Start(), 0) << "a running thread was started twice";
    // The 0 says that the thread has ended; the body's own 7 does not come through.
    EXPECT_EQ(thread.Stop(-1), 0);
    EXPECT_TRUE(sawStop.load());
    EXPECT_EQ(thread.Stop(-1), 0) << "a second Stop of an ended thread";
}

TEST(CThreadTest, StopWithTimeLimitReportsTimeoutWhileRunning) {
    CEvent release;
    FnThread thread([&](FnThread&) {
        release.Wait(-1);  // deaf to the stop request
        return 0;
    });
    ASSERT_EQ(thread.Start(), 0);
    // A Stop that times out leaves the thread running and the request standing, so Stop can be
    // called again, as the next lines do.
    EXPECT_EQ(static_cast<uint32_t>(thread.Stop(30)), kWaitTimeout);
    EXPECT_EQ(static_cast<uint32_t>(thread.Stop(0)), kWaitTimeout);
    EXPECT_TRUE(thread.m_bStop.load());
    // Must come before the thread's destructor, whose Stop(-1) would otherwise wait forever on a
    // body that ignores the request.
    release.Set();
    EXPECT_EQ(thread.Stop(kMustHappenMs), 0);
}

TEST(CThreadTest, AThreadsEndWakesEveryThreadWaitingForIt) {
    constexpr int kWaiters = 4;
    CEvent release;
    FnThread target([&](FnThread&) {
        release.Wait(-1);
        return 0;
    });
    ASSERT_EQ(target.Start(), 0);
    std::atomic<int> returned{0};
    std::atomic<int> ended{0};
    std::vector<std::unique_ptr<FnThread>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.push_back(std::make_unique<FnThread>([&](FnThread&) {
            // Several threads call Stop on the same target at once. A 0 counts as having seen its
            // end, while a time-out raises only returned.
            if (target.Stop(kMustHappenMs) == 0) ++ended;
            ++returned;
            return 0;
        }));
        ASSERT_EQ(waiters.back()->Start(), 0);
    }
    // Long enough for every waiter to be asleep in its wait, not on its way to it.
    SleepX(200);
    release.Set();
    // Half the waiters' own limit: a waiter left asleep returns only at that limit.
    const uint32_t begin = GetTimeSinceStart();
    while (returned.load() < kWaiters && GetTimeSinceStart() - begin < kMustHappenMs / 2) SleepX(1);
    // The loop above gives up after 10000 ms, while a forgotten waiter would come back only at
    // 20000 ms, so it is still missing from the count here.
    EXPECT_EQ(returned.load(), kWaiters) << "a waiter slept on after the thread ended";
    for (auto& waiter : waiters) EXPECT_EQ(waiter->Stop(-1), 0);
    EXPECT_EQ(ended.load(), kWaiters);
}

TEST(CThreadTest, DestructorWaitsForRunningThread) {
    std::atomic<bool> finished{false};
    CEvent started;
    // Unlike FnThread it has no Stop in a destructor of its own, so the wait under test is the one
    // in CThread's destructor.
    struct Sleeper : CThread {
        std::atomic<bool>* finished;
        CEvent* started;
        int32_t Run() override {
            // Once started is set the object may be on its way out: from
            // then on, touch no member.
            std::atomic<bool>* done = finished;
            started->Set();
            SleepX(50);
            done->store(true);
            return 0;
        }
    };
    {
        Sleeper thread;
        thread.finished = &finished;
        thread.started = &started;
        ASSERT_EQ(thread.Start(), 0);
        // Run must have been entered before the block ends: once Sleeper's part is destroyed, the
        // virtual call would no longer reach its Run.
        ASSERT_EQ(started.Wait(kMustHappenMs), EVENT_SIGNALED);
    }
    EXPECT_TRUE(finished.load());
}

TEST(CThreadTest, EndedThreadCanBeStartedAgain) {
    std::atomic<int> runs{0};
    FnThread thread([&](FnThread&) { return ++runs; });
    ASSERT_EQ(thread.Start(), 0);
    // Needed between the two Starts, since Start refuses a thread that is still running. The stop
    // request it sets must not keep the second run from happening.
    ASSERT_EQ(thread.Stop(-1), 0);
    ASSERT_EQ(thread.Start(), 0);
    ASSERT_EQ(thread.Stop(-1), 0);
    EXPECT_EQ(runs.load(), 2);
}

#if defined(_WIN32)
// The handle Start leaves in m_hThread is a real Windows thread handle: the
// service core waits on it with the platform's own calls.
TEST(CThreadTest, HandleIsARealWindowsThreadHandle) {
    CEvent release(false);
    FnThread thread([&](FnThread&) { return release.Wait(-1); });
    ASSERT_EQ(thread.Start(), 0);
    HANDLE handle = thread.m_hThread;
    EXPECT_EQ(::WaitForSingleObject(handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_NE(::GetThreadId(handle), 0u);
    release.Set();
    EXPECT_EQ(::WaitForSingleObject(handle, static_cast<DWORD>(kMustHappenMs)),
              static_cast<DWORD>(WAIT_OBJECT_0));
    // A Windows thread handle stays signalled once its thread has ended, so a second wait with no
    // time limit to spare still succeeds.
    EXPECT_EQ(::WaitForMultipleObjects(1, &handle, TRUE, 0), static_cast<DWORD>(WAIT_OBJECT_0));
}
#endif

// ---------------------------------------------------------- CThreadMutex

TEST(CThreadMutexTest, ExcludesUnderContention) {
    constexpr int kThreads = 8;
    constexpr int kIncrements = 50000;
    CThreadMutex mutex;
    long counter = 0;  // guarded by mutex only
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::vector<std::unique_ptr<FnThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<FnThread>([&](FnThread&) {
            for (int i = 0; i < kIncrements; ++i) {
                mutex.Acquire();
                const int now = ++inside;
                // The load and the store are separate steps, which is enough while the mutex
                // admits one thread at a time.
                if (now > mostInside.load(std::memory_order_relaxed)) mostInside = now;
                ++counter;
                // Now and then hold it long enough for others to fall asleep.
                if (i % 10000 == 0) SleepX(1);
                // Must come before Release, or the next holder could count itself as the second
                // one inside although the mutex works.
                --inside;
                mutex.Release();
            }
            return 0;
        }));
    }
    for (auto& thread : threads) ASSERT_EQ(thread->Start(), 0);
    for (auto& thread : threads) EXPECT_EQ(thread->Stop(-1), 0);
    // 8 threads times 50000 gives 400000; two threads overlapping in the plain increment could
    // lose some of them.
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kIncrements);
    EXPECT_EQ(mostInside.load(), 1);
}

// ---------------------------------------------------------------- clock

TEST(ClockTest, SleepXBlocksAndTheClockCountsMilliseconds) {
    const uint32_t before = GetTimeSinceStart();
    SleepX(60);
    // Unsigned subtraction stays right if the counter wraps: from 0xFFFFFFF0 to 0x2C it gives 60.
    const uint32_t elapsed = GetTimeSinceStart() - before;
    // A sleep never ends early; the margin covers a coarse platform timer.
    EXPECT_GE(elapsed, 50u);
    EXPECT_LT(elapsed, 600000u) << "the clock jumped";
}

}  // namespace
