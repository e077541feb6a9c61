// Where the wait for threads runs through each thread's own Stop: every
// thread, in every batch, is given what is left of the one limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Class/worker_wait.h"
#include "plexa_os/clock.h"
#include "plexa_os/event.h"
#include "plexa_os/thread.h"

namespace {

// A thread that ends when it is stopped, and writes down the limit each
// stop gave it; the one marked slow lets `slowMs` pass on the clock first.
class LimitRecordingThread : public PLEXA2::CThread {
public:
    ~LimitRecordingThread() override {
        gate.Set();
        PLEXA2::CThread::Stop(-1);
    }
    int32_t Run() override {
        gate.Wait(-1);
        return 0;
    }
    int32_t Stop(long timeout) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            limits.push_back(timeout);
        }
        const uint32_t begin = PLEXA2::GetTimeSinceStart();
        while (PLEXA2::GetTimeSinceStart() - begin < slowMs) PLEXA2::SleepX(1);
        gate.Set();
        return PLEXA2::CThread::Stop(timeout);
    }
    std::vector<long> Limits() {
        std::lock_guard<std::mutex> lock(mutex);
        return limits;
    }

    PLEXA2::CEvent gate{false};
    uint32_t slowMs = 0;

private:
    std::mutex mutex;
    std::vector<long> limits;
};

TEST(WorkerWaitPosixTest, EveryThreadOfEveryBatchGetsWhatIsLeftOfOneLimit) {
    constexpr uint32_t kLimitMs = 60000;
    constexpr uint32_t kSlowMs = 50;
    constexpr int32_t kCount = static_cast<int32_t>(kMaxWaitBatch) + 2;  // a second batch of two
    std::vector<std::unique_ptr<LimitRecordingThread>> threads;
    for (int32_t i = 0; i < kCount; ++i) {
        threads.push_back(std::make_unique<LimitRecordingThread>());
        ASSERT_EQ(threads.back()->Start(), 0);
    }
    // The first one spends part of the limit: everything after it has less.
    threads[0]->slowMs = kSlowMs + 1;
    CThreadWait wait(kLimitMs);
    for (auto& thread : threads) wait.Add(thread.get(), thread->m_hThread);
    EXPECT_EQ(wait.Finish(), 0);

    for (int32_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        const std::vector<long> limits = threads[i]->Limits();
        ASSERT_EQ(limits.size(), 1u);
        EXPECT_LE(limits[0], static_cast<long>(kLimitMs));
        if (i > 0) {
            EXPECT_LE(limits[0], static_cast<long>(kLimitMs - kSlowMs)) << "a limit of its own";
        }
    }
}

}  // namespace
