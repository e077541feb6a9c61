/*
 * Exercises the queue that a message factory hands out: order, time limits, wake-ups, capacity,
 * refusals, clean-up, many putters at once and growth. A message goes in through Put with its
 * sender and comes out of Take with the same one, while a null message is an entry of its own that
 * Take returns as null. Whoever takes a message, or has it refused, must release it; what is still
 * queued is released when the factory frees the queue. The live message count, read after that,
 * therefore shows any message lost on the way.
 */
#include "host/esb/esb_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "host/esb/esb_message.h"
#include "host/esb/message_factory.h"
#include "tests/support/counting_message.h"

using plexa_host::CEsbMessage;
using plexa_host::CEsbQueue;
using plexa_host::CMessageFactory;

namespace {

// Turns a small number into a distinct pointer. The tests only pass it through the queue and
// compare it, so no service has to exist behind it.
IMessageService* SenderNumber(uintptr_t n) { return reinterpret_cast<IMessageService*>(n); }

// Gives each test a fresh factory and queue. A test may end with messages still queued, but must
// release those it took or got back from a refused put, since TearDown expects no live message.
class EsbQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue = static_cast<CEsbQueue*>(factory.NewQueue());
        ASSERT_NE(queue, nullptr);
    }
    void TearDown() override {
        // Freeing comes before the count, because it releases the messages still queued; the other
        // way round they would be counted as live.
        EXPECT_EQ(factory.FreeQueue(queue), 0);
        EXPECT_EQ(factory.LiveMessageCount(), 0);
    }
    // Takes one message that must be there and releases it.
    void TakeAndRelease() {
        IMessageService* sender = nullptr;
        IEsbMessage* m = queue->Take(1000, &sender);
        // A fatal assertion leaves only this helper, so the calling test runs on after a failure
        // here.
        ASSERT_NE(m, nullptr);
        m->Release();
    }

    CMessageFactory factory;
    CEsbQueue* queue = nullptr;
};

TEST_F(EsbQueueTest, EntriesComeOutInOrderWithTheirSenders) {
    std::vector<IEsbMessage*> put;
    // Numbering starts at 1 so that no sender is null, the value Take hands back when it has no
    // message; entry i is therefore found at put[i - 1].
    for (uintptr_t i = 1; i <= 5; ++i) {
        IEsbMessage* m = factory.NewMessage();
        m->Reset(0, static_cast<int32_t>(i));
        ASSERT_EQ(queue->Put(m, SenderNumber(i)), 0);
        put.push_back(m);
    }
    EXPECT_EQ(queue->Count(), 5);
    for (uintptr_t i = 1; i <= 5; ++i) {
        IMessageService* sender = nullptr;
        IEsbMessage* m = queue->Take(100, &sender);
        EXPECT_EQ(m, put[i - 1]);
        EXPECT_EQ(sender, SenderNumber(i));
        m->Release();
    }
    EXPECT_EQ(queue->Count(), 0);
    // The peak stays at 5 although the queue has been drained.
    EXPECT_EQ(queue->PeakCount(), 5);
    EXPECT_EQ(queue->DoneCount(), 5);
}

TEST_F(EsbQueueTest, TakeTimesOutOnAnEmptyQueue) {
    // Starts as a non-null value, so that the null check further down proves that Take clears the
    // sender when it times out.
    IMessageService* sender = SenderNumber(9);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(queue->Take(20, &sender), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_EQ(sender, nullptr);
    // A limit of 0 must still come back after an earlier take has timed out, unlike the short
    // positive limit in TakeAfterATimeOutWaitsForTheNextEntry.
    EXPECT_EQ(queue->Take(0, &sender), nullptr);
    EXPECT_EQ(queue->DoneCount(), 0);
}

#if defined(__linux__)
TEST_F(EsbQueueTest, IdleTakeSleepsInsteadOfSpinning) {
    timespec before{}, after{};
    // This clock counts only the CPU time of the calling thread, so time spent asleep inside Take
    // adds nothing to it.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    IMessageService* sender = nullptr;
    EXPECT_EQ(queue->Take(300, &sender), nullptr);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    // A negative nanosecond difference is made good by the seconds: 1 s and -990000000 ns give
    // 1000 - 990 = 10 ms.
    const double cpuMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    // A short spin is allowed; a taker that spun through the wait would use
    // about all of its 300 ms.
    EXPECT_LT(cpuMs, 100.0);
}
#endif

TEST_F(EsbQueueTest, WakeUpEntryGivesNullInItsPlace) {
    IEsbMessage* first = factory.NewMessage();
    ASSERT_EQ(queue->Put(first, SenderNumber(1)), 0);
    ASSERT_EQ(queue->Put(nullptr, nullptr), 0);
    IEsbMessage* last = factory.NewMessage();
    ASSERT_EQ(queue->Put(last, SenderNumber(2)), 0);
    // The wake-up entry counts like a message: two messages and one null make 3.
    EXPECT_EQ(queue->Count(), 3);

    IMessageService* sender = nullptr;
    EXPECT_EQ(queue->Take(100, &sender), first);
    first->Release();
    sender = SenderNumber(5);
    // This null comes from the entry and not from the limit running out: the done count of 3 at
    // the end includes it.
    EXPECT_EQ(queue->Take(100, &sender), nullptr);
    EXPECT_EQ(sender, nullptr);
    EXPECT_EQ(queue->Take(100, &sender), last);
    last->Release();
    EXPECT_EQ(queue->DoneCount(), 3);
}

TEST_F(EsbQueueTest, WakeUpEntryWakesASleepingTaker) {
    std::atomic<bool> woke{false};
    std::thread taker([&] {
        IMessageService* sender = nullptr;
        // A limit of -1 waits until an entry arrives, so only the null put below can end this
        // take.
        EXPECT_EQ(queue->Take(-1, &sender), nullptr);
        woke = true;
    });
    // Long enough for the taker to have passed its spin and gone to sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woke.load());
    ASSERT_EQ(queue->Put(nullptr, nullptr), 0);
    taker.join();
    EXPECT_TRUE(woke.load());
}

// An idle worker takes with a short limit in a loop: once a take has timed
// out, the next one on the still empty queue waits for an entry instead of
// waking its thread every few milliseconds for nothing.
TEST_F(EsbQueueTest, TakeAfterATimeOutWaitsForTheNextEntry) {
    IMessageService* sender = nullptr;
    // This time-out happens on the test's own thread, yet it governs the take of another thread
    // below: the rule belongs to the queue, not to the thread.
    EXPECT_EQ(queue->Take(10, &sender), nullptr);
    for (IEsbMessage* entry : {static_cast<IEsbMessage*>(nullptr), factory.NewMessage()}) {
        std::atomic<bool> returned{false};
        IEsbMessage* got = entry;
        const auto start = std::chrono::steady_clock::now();
        std::thread taker([&] {
            // The taker writes got and sender; the test's thread leaves both alone until the join,
            // which makes reading them sound.
            got = queue->Take(10, &sender);
            returned = true;
        });
        // Ten times the taker's limit of 10 ms, so a take that still timed out would have set the
        // flag by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(returned.load()) << "a second idle take does not time out";
        ASSERT_EQ(queue->Put(entry, SenderNumber(7)), 0);
        taker.join();
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
        EXPECT_EQ(got, entry) << "the wake-up entry gives null, a message itself";
        if (entry != nullptr) entry->Release();
        // The entry reset the rule: the next take times out again.
        EXPECT_EQ(queue->Take(10, &sender), nullptr);
    }
    // The end of waits reaches a taker in its unlimited wait too.
    std::thread taker([&] { EXPECT_EQ(queue->Take(10, &sender), nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The loop ended with a timed-out take, so the taker's 10 ms no longer apply and the join
    // would wait for good without this call.
    queue->EndWaits();
    taker.join();
}

TEST_F(EsbQueueTest, SleepingTakerGetsAMessagePutLater) {
    IEsbMessage* got = nullptr;
    std::thread taker([&] {
        IMessageService* sender = nullptr;
        got = queue->Take(10000, &sender);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    IEsbMessage* m = factory.NewMessage();
    ASSERT_EQ(queue->Put(m, SenderNumber(3)), 0);
    taker.join();
    EXPECT_EQ(got, m);
    m->Release();
}

// Takes SetUp and TearDown from the queue fixture and adds the capacity as the test parameter.
class EsbQueueCapacity : public EsbQueueTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(EsbQueueCapacity, HoldsExactlyItsCapacity) {
    const int32_t capacity = GetParam();
    // With no delay a put into a full queue is refused without waiting for room.
    queue->SetMaxDelay(0);
    queue->SetCapacity(capacity);
    for (int32_t i = 0; i < capacity; ++i) ASSERT_EQ(queue->Put(factory.NewMessage(), nullptr), 0) << i;
    IEsbMessage* extra = factory.NewMessage();
    EXPECT_NE(queue->Put(extra, nullptr), 0);
    EXPECT_EQ(queue->Count(), capacity);
    EXPECT_EQ(queue->RefusedPuts(), 1);
    TakeAndRelease();
    // The refused message is put again as it is: a refusal leaves it with the caller, and this
    // second put hands it to the queue.
    EXPECT_EQ(queue->Put(extra, nullptr), 0) << "room again after one take";
    EXPECT_EQ(queue->PeakCount(), capacity);
    // The wake-up entry is never refused, so a stop always gets through.
    EXPECT_EQ(queue->Put(nullptr, nullptr), 0);
    // At capacity 1 the queue now holds the extra message and the wake-up entry, 2 in all.
    EXPECT_EQ(queue->Count(), capacity + 1);
}

INSTANTIATE_TEST_SUITE_P(Capacities, EsbQueueCapacity, ::testing::Values(1, 1000));

TEST_F(EsbQueueTest, FullQueueRefusesAfterTheDelayAndTheMessageStaysWithTheCaller) {
    queue->SetMaxDelay(30);
    queue->SetCapacity(1);
    ASSERT_EQ(queue->Put(factory.NewMessage(), nullptr), 0);
    IEsbMessage* extra = factory.NewMessage();
    // The code 77 marks the message, so that a change made to it by the refused put would show.
    extra->Reset(0, 77);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(queue->Put(extra, nullptr), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_EQ(static_cast<CEsbMessage*>(extra)->Code(), 77) << "the refused message is intact";
    // The queue never took this message over; without the release TearDown would find one live
    // message.
    extra->Release();
}

TEST_F(EsbQueueTest, FullQueueTakesThePutOnceRoomAppearsWithinTheDelay) {
    // The delay is far longer than the taker's 20 ms, so the put succeeds because room appears and
    // not by lucky timing.
    queue->SetMaxDelay(10000);
    queue->SetCapacity(1);
    ASSERT_EQ(queue->Put(factory.NewMessage(), nullptr), 0);
    std::thread taker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        TakeAndRelease();
    });
    EXPECT_EQ(queue->Put(factory.NewMessage(), nullptr), 0);
    taker.join();
    // A put that had to wait but got in does not count as refused.
    EXPECT_EQ(queue->RefusedPuts(), 0);
}

TEST_F(EsbQueueTest, FaultSeamRefusesEveryNthPut) {
    queue->RefuseEveryNthPut(3);
    std::vector<int32_t> results;
    for (int i = 0; i < 9; ++i) {
        IEsbMessage* m = factory.NewMessage();
        const int32_t result = queue->Put(m, nullptr);
        // Reduced to 0 or 1, since a refusal is only known to be non-zero.
        results.push_back(result != 0);
        if (result != 0) m->Release();
    }
    EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 1, 0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(queue->RefusedPuts(), 3);
    // Of nine puts the 3rd, 6th and 9th were refused, which leaves 6 queued.
    EXPECT_EQ(queue->Count(), 6);
    queue->RefuseEveryNthPut(0);
    IEsbMessage* m = factory.NewMessage();
    EXPECT_EQ(queue->Put(m, nullptr), 0);
}

// An IEsbMessage that is not ours: queued through a pooled node.
using ForeignMessage = test_support::CountingMessage;

TEST_F(EsbQueueTest, ForeignMessagesAreQueuedToo) {
    ForeignMessage foreign[3];
    for (auto& m : foreign) ASSERT_EQ(queue->Put(&m, SenderNumber(4)), 0);
    IMessageService* sender = nullptr;
    EXPECT_EQ(queue->Take(100, &sender), &foreign[0]);
    EXPECT_EQ(sender, SenderNumber(4));
    // Three were put and one taken, so 2 are released. This also empties the queue before the
    // array goes out of scope; TearDown would otherwise free a queue that points at dead objects.
    EXPECT_EQ(queue->ReleaseAll(), 2);
    // Take passes the message on without releasing it, and this test does not release it either.
    EXPECT_EQ(foreign[0].released, 0);
    EXPECT_EQ(foreign[1].released, 1);
    EXPECT_EQ(foreign[2].released, 1);
}

TEST(EsbQueueFree, FreeQueueReleasesWhatIsStillQueued) {
    CMessageFactory factory;
    IESBQ* queue = factory.NewQueue();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(queue->Put(factory.NewMessage(), nullptr), 0);
    queue->Put(nullptr, nullptr);
    // The wake-up entry is no message, so the count is 10 and not 11.
    EXPECT_EQ(factory.LiveMessageCount(), 10);
    EXPECT_EQ(factory.LiveQueueCount(), 1);
    EXPECT_EQ(factory.FreeQueue(queue), 0);
    EXPECT_EQ(factory.LiveMessageCount(), 0);
    EXPECT_EQ(factory.LiveQueueCount(), 0);
    CMessageFactory other;
    IESBQ* foreignQueue = other.NewQueue();
    EXPECT_NE(factory.FreeQueue(foreignQueue), 0) << "a queue of another factory is not taken";
    EXPECT_NE(factory.FreeQueue(nullptr), 0);
    // The refused call left the queue whole: its own factory can still free it.
    EXPECT_EQ(other.FreeQueue(foreignQueue), 0);
}

// Bounded (putters wait for room) and unbounded (the queue grows while
// putters race ahead of the taker).
// More putter threads than lanes share lanes.
struct ConcurrencyCase {
    // 0 stands for no limit.
    int32_t capacity;
    int putters;
    int perPutter;
};

class EsbQueueConcurrency : public ::testing::TestWithParam<ConcurrencyCase> {};

TEST_P(EsbQueueConcurrency, ManyPuttersOneTakerEachMessageTakenOnce) {
    const int kPutters = GetParam().putters;
    const int kPerPutter = GetParam().perPutter;
    const int32_t capacity = GetParam().capacity;
    CMessageFactory factory;
    auto* queue = static_cast<CEsbQueue*>(factory.NewQueue());
    queue->SetCapacity(capacity);
    // Putters wait up to 100 s for room. A refusal would end its putter's thread early and leave
    // the taker short of messages.
    queue->SetMaxDelay(100000);

    std::vector<std::thread> putters;
    for (int p = 0; p < kPutters; ++p) {
        putters.emplace_back([&, p] {
            for (int i = 0; i < kPerPutter; ++i) {
                IEsbMessage* m = factory.NewMessage();
                ASSERT_NE(m, nullptr);
                // The message carries its own identity: the putter in the kind, its running number
                // in the code. The taker checks sender, duplicates and order from these two alone.
                m->Reset(p, i);
                ASSERT_EQ(queue->Put(m, SenderNumber(static_cast<uintptr_t>(p + 1))), 0);
            }
        });
    }
    std::vector<std::vector<bool>> seen(kPutters, std::vector<bool>(kPerPutter, false));
    std::vector<int> nextExpected(kPutters, 0);
    int taken = 0;
    while (taken < kPutters * kPerPutter) {
        IMessageService* sender = nullptr;
        // The limit turns a lost message into a failure that tells how many had arrived.
        IEsbMessage* m = queue->Take(5000, &sender);
        ASSERT_NE(m, nullptr) << "after " << taken;
        auto* ours = static_cast<CEsbMessage*>(m);
        const int p = ours->Kind();
        const int i = ours->Code();
        ASSERT_EQ(sender, SenderNumber(static_cast<uintptr_t>(p + 1)));
        ASSERT_FALSE(seen[p][i]) << "taken twice";
        seen[p][i] = true;
        // Order holds within one putter only; the messages of different putters may mix in any
        // way.
        EXPECT_EQ(i, nextExpected[p]) << "each putter's messages keep their order";
        nextExpected[p] = i + 1;
        m->Release();
        ++taken;
    }
    for (auto& t : putters) t.join();
    EXPECT_EQ(queue->Count(), 0);
    EXPECT_EQ(queue->DoneCount(), kPutters * kPerPutter);
    // Without a capacity there is no upper bound to hold the peak against.
    if (capacity > 0) {
        EXPECT_LE(queue->PeakCount(), capacity);
    }
    EXPECT_GE(queue->PeakCount(), 1);
    EXPECT_EQ(queue->RefusedPuts(), 0);
    EXPECT_EQ(factory.FreeQueue(queue), 0);
    EXPECT_EQ(factory.LiveMessageCount(), 0);
}

// Each case moves 80000 messages in all, as 4 x 20000 or 40 x 2000.
INSTANTIATE_TEST_SUITE_P(Capacities, EsbQueueConcurrency,
                         ::testing::Values(ConcurrencyCase{64, 4, 20000}, ConcurrencyCase{0, 4, 20000},
                                           ConcurrencyCase{0, 40, 2000}, ConcurrencyCase{256, 40, 2000}));

TEST(EsbQueueGrowth, UnboundedQueueKeepsOrderAcrossGrowth) {
    CMessageFactory factory;
    auto* queue = static_cast<CEsbQueue*>(factory.NewQueue());
    // Interleaved puts and takes, so that growth happens with the taker in
    // the middle of a ring.
    int nextPut = 0;
    int nextTake = 0;
    for (int round = 0; round < 6; ++round) {
        // Rounds put 700, 1400, 2800 and so on up to 22400 messages and take half of each, so the
        // backlog grows from 350 to 22050 and never runs empty between rounds.
        const int puts = 700 << round;
        for (int i = 0; i < puts; ++i) {
            IEsbMessage* m = factory.NewMessage();
            m->Reset(0, nextPut++);
            ASSERT_EQ(queue->Put(m, nullptr), 0);
        }
        for (int i = 0; i < puts / 2; ++i) {
            IMessageService* sender = nullptr;
            // One thread does both sides, so the message is already there and no wait is needed.
            IEsbMessage* m = queue->Take(0, &sender);
            ASSERT_NE(m, nullptr);
            ASSERT_EQ(static_cast<CEsbMessage*>(m)->Code(), nextTake++);
            m->Release();
        }
    }
    EXPECT_EQ(queue->Count(), nextPut - nextTake);
    // The peak comes after the last round's puts and before its 11200 takes: 22050 + 11200 =
    // 33250, the same as the backlog of 10850 plus 22400 new messages.
    EXPECT_EQ(queue->PeakCount(), nextPut - nextTake + (700 << 5) / 2);
    // The 22050 messages left over are released here, across whatever the queue has grown to.
    EXPECT_EQ(factory.FreeQueue(queue), 0);
    EXPECT_EQ(factory.LiveMessageCount(), 0);
}

}  // namespace
