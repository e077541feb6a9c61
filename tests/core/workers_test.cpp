// Delivery into the worker queues, the worker loop, Start and Stop, and what
// a service without a worker set does instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Class/service_impl.h"
#include "Class/service_thread.h"
#include "Class/worker_wait.h"
#include "host/esb/esb_message.h"
#include "host/esb/esb_queue.h"
#include "host/esb/message_factory.h"
#include "plexa_os/clock.h"
#include "plexa_os/event.h"
#include "plexa_os/thread.h"
#include "plexa_os/thread_wait.h"
#include "tests/core/core_env.h"
#include "tests/core/core_fakes.h"

namespace {

using core_env::ConfigNodes;
using core_fakes::RecordingNeighbour;
using core_fakes::TouchCountingMessage;
using plexa_host::CEsbMessage;

// What the handler saw of one message, copied on the worker thread.
struct Handled {
    std::vector<std::string> traces;
    std::vector<int32_t> stamps;
    IMessageService* sender;
    int32_t index;
    std::thread::id thread;
};

// A service whose handler writes down what it received and releases the
// message; optionally it holds every handler until the test lets it go.
class CollectingService : public CMessageServiceImpl {
public:
    ~CollectingService() override {
        // Workers still inside the handler use this object's members.
        JoinWorkers();
    }

    int32_t HandleMessage(IEsbMessage* message, IMessageService* sender, int32_t index) override {
        Handled seen{{}, {}, sender, index, std::this_thread::get_id()};
        if (CEsbMessage* ours = CEsbMessage::FromInterface(message)) {
            for (int32_t i = 0; i < ours->TraceCount(); ++i) seen.traces.push_back(ours->TraceAt(i));
            for (int32_t i = 0; i < ours->StampCount(); ++i) seen.stamps.push_back(ours->StampAt(i).code);
        }
        message->Release();
        std::unique_lock<std::mutex> lock(m_mutexHandled);
        handled.push_back(seen);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_holding; });
        return 0;
    }

    void HoldHandlers() {
        std::lock_guard<std::mutex> lock(m_mutexHandled);
        m_holding = true;
    }
    void ReleaseHandlers() {
        std::lock_guard<std::mutex> lock(m_mutexHandled);
        m_holding = false;
        m_changed.notify_all();
    }
    // Waits, without a time limit of its own, until `count` messages arrived.
    std::vector<Handled> WaitForHandled(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutexHandled);
        m_changed.wait(lock, [&] { return handled.size() >= count; });
        return handled;
    }

private:
    std::mutex m_mutexHandled;
    std::condition_variable m_changed;
    std::vector<Handled> handled;
    bool m_holding = false;
};

class WorkersTest : public ::testing::Test {
protected:
    // A service named `name` with `threads` workers on the real factory.
    template <typename Service = CollectingService>
    Service* Make(const std::string& threads, const char* name = "svc") {
        nodes.emplace_back(std::make_unique<ConfigNodes>(core_env::WithThreads(threads)));
        auto* service = new Service();
        core_env::Inject(*service, *nodes.back(), &factory);
        service->SetName(name);
        EXPECT_EQ(service->Initialise(), 0);
        return service;
    }
    IEsbMessage* NewMessage() {
        IEsbMessage* message = factory.NewMessage();
        EXPECT_NE(message, nullptr);
        return message;
    }
    void TearDown() override {
        EXPECT_EQ(factory.LiveMessageCount(), 0) << "a message outlived its service";
        EXPECT_EQ(factory.LiveQueueCount(), 0) << "a queue outlived its service";
    }

    plexa_host::CMessageFactory factory;
    std::vector<std::unique_ptr<ConfigNodes>> nodes;
    RecordingNeighbour sender;
};

// Counts one line per worker end in captured standard output.
size_t EndLines(const std::string& out, const std::string& name) {
    const std::string line = name + " CMessageServiceImpl::ThreadFunc end\n";
    size_t count = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + line.size())) ++count;
    return count;
}

TEST_F(WorkersTest, OneWorkerTakesEverythingWithoutTheMutex) {
    auto* service = Make("1");
    // The service mutex is held here: a Deliver that took it would not
    // return until the limit below has passed.
    service->m_mutex.Acquire();
    std::mutex step;
    std::condition_variable changed;
    bool delivered = false;
    std::thread deliverer([&] {
        for (int i = 0; i < 5; ++i) EXPECT_EQ(service->Deliver(NewMessage(), &sender), 0);
        std::lock_guard<std::mutex> lock(step);
        delivered = true;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(step);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return delivered; }))
            << "Deliver waited for the service mutex";
    }
    service->m_mutex.Release();
    deliverer.join();
    EXPECT_EQ(service->m_lpQueues[0]->Count(), 5);
    EXPECT_EQ(service->m_nRoundRobin, 0);
    service->Release();  // queued messages go back with the queue
}

TEST_F(WorkersTest, ThreeWorkersAreChosenInTurnFromQueueOne) {
    auto* service = Make("3");
    std::vector<int32_t> chosen;
    for (int i = 0; i < 5; ++i) {
        int32_t before[3];
        for (int q = 0; q < 3; ++q) before[q] = service->m_lpQueues[q]->Count();
        ASSERT_EQ(service->Deliver(NewMessage(), &sender), 0);
        for (int q = 0; q < 3; ++q) {
            if (service->m_lpQueues[q]->Count() == before[q] + 1) chosen.push_back(q);
        }
    }
    EXPECT_EQ(chosen, (std::vector<int32_t>{1, 2, 0, 1, 2}));
    EXPECT_EQ(service->m_nRoundRobin, 2);
    service->Release();
}

TEST_F(WorkersTest, ConcurrentDeliveriesShareTheQueuesExactly) {
    auto* service = Make("3");
    constexpr int kThreads = 4;
    constexpr int kEach = 750;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) EXPECT_EQ(service->Deliver(NewMessage(), &sender), 0);
        });
    }
    for (std::thread& t : senders) t.join();
    // Every turn is taken once: no queue gets a turn twice or loses one.
    for (int q = 0; q < 3; ++q)
        EXPECT_EQ(service->m_lpQueues[q]->Count(), kThreads * kEach / 3) << "queue " << q;
    service->Release();
}

TEST_F(WorkersTest, HandlerGetsTracedMessageSenderAndQueueIndex) {
    auto* service = Make("3", "worker-svc");
    service->Start();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(service->Deliver(NewMessage(), &sender), 0);
    std::vector<Handled> handled = service->WaitForHandled(3);
    std::vector<int32_t> indexes;
    for (const Handled& h : handled) {
        EXPECT_EQ(h.traces,
                  (std::vector<std::string>{"Push To worker-svc at:app#1234", "Pop From worker-svc"}));
        EXPECT_EQ(h.stamps, std::vector<int32_t>{52});
        EXPECT_EQ(h.sender, &sender);
        indexes.push_back(h.index);
    }
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (std::vector<int32_t>{0, 1, 2}));
    // Each queue has its own worker thread.
    EXPECT_NE(handled[0].thread, handled[1].thread);
    EXPECT_NE(handled[1].thread, handled[2].thread);
    EXPECT_NE(handled[0].thread, handled[2].thread);
    testing::internal::CaptureStdout();
    EXPECT_EQ(service->Stop(), 0);
    EXPECT_EQ(EndLines(testing::internal::GetCapturedStdout(), "worker-svc"), 3u);
    service->Release();
}

TEST_F(WorkersTest, LongestTraceIsBuiltWhole) {
    const std::string name(261, 'N');
    const std::string appName(32, 'A');
    ConfigNodes config([&] {
        core_env::ConfigSpec setup = core_env::WithThreads("1");
        setup.appInfo = {{"AppName", appName}, {"AppID", "IDID"}, {"SvrName", "s"}, {"SvrID", "1"}};
        return setup;
    }());
    CollectingService service;
    core_env::Inject(service, config, &factory);
    service.SetName(name.c_str());
    ASSERT_EQ(service.Initialise(), 0);
    service.Start();
    ASSERT_EQ(service.Deliver(NewMessage(), &sender), 0);
    const std::vector<Handled> handled = service.WaitForHandled(1);
    ASSERT_EQ(handled[0].traces.size(), 2u);
    const std::string expected = "Push To " + name + " at:" + appName + "#IDID";
    EXPECT_EQ(expected.size(), 310u);
    EXPECT_EQ(handled[0].traces[0], expected);
    EXPECT_EQ(handled[0].traces[1], "Pop From " + name);
    testing::internal::CaptureStdout();
    EXPECT_EQ(service.Stop(), 0);
    EXPECT_EQ(EndLines(testing::internal::GetCapturedStdout(), name), 1u);
}

TEST_F(WorkersTest, RefusalOfTheQueueComesBackUnchanged) {
    // The real queue refuses with 1; a scripted one shows the value is passed on as it is.
    for (int32_t refusal : {1, 17, -3}) {
        core_fakes::ScriptedFactory scripted;
        scripted.putResult = refusal;
        ConfigNodes config(core_env::WithThreads("2"));
        CMessageServiceImpl service;
        core_env::Inject(service, config, &scripted);
        ASSERT_EQ(service.Initialise(), 0);
        IEsbMessage* message = NewMessage();
        EXPECT_EQ(service.Deliver(message, &sender), refusal);
        message->Release();  // still the caller's
    }
    // The real queue when full: the message stays with the caller.
    ConfigNodes config([] {
        core_env::ConfigSpec setup = core_env::WithThreads("1");
        setup.args.push_back({"max_waiting_messages", "1"});
        return setup;
    }());
    CMessageServiceImpl service;
    core_env::Inject(service, config, &factory);
    ASSERT_EQ(service.Initialise(), 0);
    EXPECT_EQ(service.Deliver(NewMessage(), &sender), 0);
    IEsbMessage* refused = NewMessage();
    EXPECT_NE(service.Deliver(refused, &sender), 0);
    EXPECT_EQ(service.m_lpQueues[0]->Count(), 1);
    refused->Release();
}

TEST_F(WorkersTest, ServiceWithoutWorkerSetTouchesNothing) {
    struct NoSetCase {
        const char* what;
        const char* threads;
        bool injectFactory;
    };
    for (const NoSetCase& c : {NoSetCase{"negative thread_num", "-2", true},
                               NoSetCase{"failed Initialise with a configured count", "4", false}}) {
        SCOPED_TRACE(c.what);
        ConfigNodes config(core_env::WithThreads(c.threads));
        auto* service = new CMessageServiceImpl();
        core_env::Inject(*service, config, c.injectFactory ? &factory : nullptr);
        testing::internal::CaptureStderr();
        service->Initialise();
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(service->m_lpQueues, nullptr);

        TouchCountingMessage message;
        EXPECT_NE(service->Deliver(&message, &sender), 0);
        EXPECT_EQ(message.touches, 0) << "the caller keeps the message as it was";
        EXPECT_EQ(service->ThreadFunc(0), 1);
        testing::internal::CaptureStdout();
        service->Start();
        EXPECT_EQ(service->Stop(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(service->Release(), 1);
    }
}

TEST_F(WorkersTest, StopBeforeStartReturnsAtOnce) {
    auto* service = Make("2");
    testing::internal::CaptureStdout();
    EXPECT_EQ(service->Stop(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(service->m_nStop.load(), 1);
    service->Release();
}

TEST_F(WorkersTest, StopEndsIdleWorkersWithOneEndLineEach) {
    for (const char* threads : {"1", "3", "100"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        auto* service = Make(threads, "idle");
        service->Start();
        const int32_t count = service->m_nThreadNum;
        for (int32_t i = 0; i < count; ++i) EXPECT_NE(service->m_lpHandles[i], nullptr);
        // A second Start leaves the running workers alone.
        std::vector<PLEXA2::ThreadHandle> handles(service->m_lpHandles, service->m_lpHandles + count);
        service->Start();
        EXPECT_EQ(std::vector<PLEXA2::ThreadHandle>(service->m_lpHandles, service->m_lpHandles + count),
                  handles);
        testing::internal::CaptureStdout();
        EXPECT_EQ(service->Stop(), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(EndLines(out, "idle"), static_cast<size_t>(count));
        EXPECT_EQ(out.size(), count * std::string("idle CMessageServiceImpl::ThreadFunc end\n").size());
        // The workers have ended: a wait for them succeeds at once.
        CThreadWait ended(0);
        for (int32_t i = 0; i < count; ++i) ended.Add(&service->m_lpThreads[i], service->m_lpHandles[i]);
        EXPECT_EQ(ended.Finish(), 0);
        service->Release();
    }
}

TEST_F(WorkersTest, BaseHandlerEndsWhatItIsGiven) {
    auto* service = Make<CMessageServiceImpl>("2", "base");
    service->Start();
    for (int i = 0; i < 4; ++i) ASSERT_EQ(service->Deliver(NewMessage(), &sender), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (factory.LiveMessageCount() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Gone while the service still runs: the handler released them, not the
    // queues' end.
    EXPECT_EQ(factory.LiveMessageCount(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(service->Stop(), 0);
    testing::internal::GetCapturedStdout();
    service->Release();
}

TEST_F(WorkersTest, ThreadFuncRefusesAnIndexOutsideTheSet) {
    auto* service = Make("2");
    EXPECT_EQ(service->ThreadFunc(2), 1);
    EXPECT_EQ(service->ThreadFunc(-1), 1);
    service->Release();
}

TEST_F(WorkersTest, ReleaseWithoutStopEndsTheWorkersFirst) {
    auto* service = Make<CMessageServiceImpl>("3", "unstopped");
    service->Start();
    testing::internal::CaptureStdout();
    service->Release();
    EXPECT_EQ(EndLines(testing::internal::GetCapturedStdout(), "unstopped"), 3u);
}

TEST_F(WorkersTest, QueuesOutliveAWorkerThatHasNotEnded) {
    core_fakes::ScriptedFactory scripted;
    scripted.holdTakes = true;
    ConfigNodes config(core_env::WithThreads("2"));
    auto* service = new CMessageServiceImpl();
    core_env::Inject(*service, config, &scripted);
    ASSERT_EQ(service->Initialise(), 0);
    service->SetName("late");
    service->Start();
    for (auto& queue : scripted.queues) queue->WaitForTakes(1);
    // Both workers are stuck in Take; the destruction must wait for them
    // before it frees the queues. The gates open once it has begun (its
    // wake-up entries arrived).
    testing::internal::CaptureStdout();
    std::thread destroyer([&] { service->Release(); });
    for (auto& queue : scripted.queues) queue->WaitForWakeups(1);
    for (auto& queue : scripted.queues) queue->OpenGate();
    destroyer.join();
    EXPECT_EQ(EndLines(testing::internal::GetCapturedStdout(), "late"), 2u);
    for (auto& queue : scripted.queues) {
        EXPECT_TRUE(queue->freed);
        EXPECT_FALSE(queue->freedDuringTake) << "a queue was freed under its worker";
    }
}

// A thread that runs until its event is set.
class GatedThread : public PLEXA2::CThread {
public:
    ~GatedThread() override { Stop(-1); }
    int32_t Run() override {
        gate.Wait(-1);
        return 0;
    }
    PLEXA2::CEvent gate{false};
};

// Started gated threads, and the wait over all of them.
struct GatedThreads {
    explicit GatedThreads(int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            threads.push_back(std::make_unique<GatedThread>());
            EXPECT_EQ(threads.back()->Start(), 0);
        }
    }
    ~GatedThreads() {
        for (auto& thread : threads) thread->gate.Set();
    }
    // Waits for the first `count` threads (all by default), up to `limitMs`.
    int32_t Wait(uint32_t limitMs, size_t count = SIZE_MAX) {
        CThreadWait wait(limitMs);
        for (size_t i = 0; i < threads.size() && i < count; ++i) wait.Add(threads[i].get(), threads[i]->m_hThread);
        return wait.Finish();
    }
    std::vector<std::unique_ptr<GatedThread>> threads;
};

constexpr int32_t kTimeout = static_cast<int32_t>(PLEXA2::kWaitTimeout);

TEST(WorkerWaitTest, EndedThreadsGiveZeroARunningOneTheTimeOutCode) {
    GatedThreads gated(4);
    for (int i = 0; i < 3; ++i) gated.threads[i]->gate.Set();
    EXPECT_EQ(gated.Wait(60000, 3), 0);
    EXPECT_EQ(gated.Wait(0, 3), 0);
    EXPECT_EQ(gated.Wait(0), kTimeout);
    EXPECT_EQ(gated.Wait(50), kTimeout);
    // The running one first in the batch: the limit still holds for the whole.
    std::reverse(gated.threads.begin(), gated.threads.end());
    EXPECT_EQ(gated.Wait(50), kTimeout);
    gated.threads[0]->gate.Set();
    EXPECT_EQ(gated.Wait(60000), 0);
    EXPECT_EQ(gated.Wait(0), 0) << "ended threads are awaited at once, as often as asked";
}

TEST(WorkerWaitTest, ThreadsEndingDuringTheWaitGiveZero) {
    GatedThreads gated(2);
    std::thread releaser([&] {
        PLEXA2::SleepX(20);
        gated.threads[0]->gate.Set();
        PLEXA2::SleepX(20);
        gated.threads[1]->gate.Set();
    });
    EXPECT_EQ(gated.Wait(60000), 0);
    releaser.join();
}

TEST(WorkerWaitTest, WaitsForEveryStartedHandleInBatchesWithinOneLimit) {
    constexpr int32_t kCount = 150;  // three batches
    std::vector<std::unique_ptr<GatedThread>> threads;
    std::vector<PLEXA2::ThreadHandle> handles(kCount, nullptr);
    for (int32_t i = 0; i < kCount; ++i) {
        threads.push_back(std::make_unique<GatedThread>());
        if (i % 7 == 3) continue;  // never started: its slot stays null
        ASSERT_EQ(threads[i]->Start(), 0);
        handles[i] = threads[i]->m_hThread;
    }
    const auto waitAll = [&](uint32_t limitMs) {
        CThreadWait wait(limitMs);
        for (int32_t i = 0; i < kCount; ++i) wait.Add(threads[i].get(), handles[i]);
        return wait.Finish();
    };
    // Everything but one thread in the last batch ends: still a time-out.
    for (int32_t i = 0; i < kCount - 1; ++i) threads[i]->gate.Set();
    EXPECT_EQ(waitAll(50), kTimeout);
    threads[kCount - 1]->gate.Set();
    EXPECT_EQ(waitAll(60000), 0);
    // Nothing started: nothing to wait for.
    CThreadWait none(0);
    for (int32_t i = 0; i < kCount; ++i) none.Add(threads[i].get(), nullptr);
    EXPECT_EQ(none.Finish(), 0);
}

TEST(WorkerWaitTest, FirstBatchTimingOutEndsTheWait) {
    GatedThreads gated(70);
    for (int i = 1; i < 70; ++i) gated.threads[i]->gate.Set();
    EXPECT_EQ(gated.Wait(20), kTimeout);
}

TEST(WorkerWaitTest, ABatchWithANullHandleGivesTheFailureCode) {
    GatedThreads gated(1);
    PLEXA2::CThread* threads[] = {gated.threads[0].get(), gated.threads[0].get()};
    const PLEXA2::ThreadHandle handles[] = {gated.threads[0]->m_hThread, nullptr};
    EXPECT_EQ(WaitForThreadBatch(threads, handles, 2, 10), static_cast<int32_t>(PLEXA2::kWaitFailed));
}

// A shorter limit, as the client gives the base what is left of its own: the
// time-out code, and the held worker is waited for before the queues go.
TEST_F(WorkersTest, StopWorkersKeepsAShorterLimit) {
    auto* service = Make("2", "short");
    service->HoldHandlers();
    service->Start();
    ASSERT_EQ(service->Deliver(NewMessage(), &sender), 0);
    service->WaitForHandled(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(service->StopWorkers(30), kTimeout);
    EXPECT_EQ(EndLines(testing::internal::GetCapturedStdout(), "short"), 1u);
    testing::internal::CaptureStdout();
    service->ReleaseHandlers();
    service->Release();
    EXPECT_EQ(EndLines(testing::internal::GetCapturedStdout(), "short"), 1u);
}

// The real limit: a handler that outlasts it gives the time-out code, and its
// worker still ends (and writes its end line) once the handler returns.
TEST_F(WorkersTest, SlowStopTimesOutAfterTheLimitAndTheWorkerEndsLater) {
    auto* service = Make("2", "busy");
    service->HoldHandlers();
    service->Start();
    ASSERT_EQ(service->Deliver(NewMessage(), &sender), 0);
    service->WaitForHandled(1);
    testing::internal::CaptureStdout();
    const uint32_t begin = PLEXA2::GetTimeSinceStart();
    EXPECT_EQ(service->Stop(), static_cast<int32_t>(PLEXA2::kWaitTimeout));
    const uint32_t waited = PLEXA2::GetTimeSinceStart() - begin;
    // The idle worker has ended by now; the busy one has not.
    EXPECT_EQ(EndLines(testing::internal::GetCapturedStdout(), "busy"), 1u);
    EXPECT_GE(waited, 4900u) << "the wait ended before its limit";
    testing::internal::CaptureStdout();
    service->ReleaseHandlers();
    service->JoinWorkers();
    EXPECT_EQ(EndLines(testing::internal::GetCapturedStdout(), "busy"), 1u);
    service->Release();
}

}  // namespace
