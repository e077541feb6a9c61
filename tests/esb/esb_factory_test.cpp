/*
 * Checks how the factory counts, pools and recycles messages when they are taken and released on
 * the same or on different threads. A message is live from NewMessage to Release, while the pooled
 * count covers the messages made so far, live or idle, so a steady pooled count proves reuse.
 * Threads keep caches of released messages, and several tests hold a thread alive or let it end on
 * purpose, because the two cases return messages by different ways. Other tests cover prefilling,
 * injected failures and the recording of message lifetimes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "host/esb/esb_message.h"
#include "host/esb/esb_queue.h"
#include "host/esb/message_factory.h"
#include "interfaces/service_ids.h"

using plexa_host::CEsbMessage;
using plexa_host::CMessageFactory;

namespace {

TEST(EsbFactory, CountsLiveMessagesAndReusesReleasedOnes) {
    CMessageFactory factory;
    std::vector<IEsbMessage*> held;
    for (int i = 0; i < 300; ++i) held.push_back(factory.NewMessage());
    EXPECT_EQ(factory.LiveMessageCount(), 300);
    for (IEsbMessage* m : held) m->Release();
    EXPECT_EQ(factory.LiveMessageCount(), 0);
    // This still reads 300 with no message live, because released messages stay with the factory.
    // The five rounds below must get by on them.
    const int64_t made = factory.PooledMessageCount();
    EXPECT_EQ(made, 300);
    for (int round = 0; round < 5; ++round) {
        held.clear();
        for (int i = 0; i < 300; ++i) held.push_back(factory.NewMessage());
        for (IEsbMessage* m : held) m->Release();
    }
    EXPECT_EQ(factory.PooledMessageCount(), made) << "no new messages once the pool holds enough";
}

TEST(EsbFactory, PrefilledMessagesServeAWindowWithoutGrowingThePool) {
    CMessageFactory factory;
    // Not a multiple of a batch: the last, partial batch is handed out too.
    EXPECT_EQ(factory.Prefill(1000), 1000);
    EXPECT_EQ(factory.PooledMessageCount(), 1000);
    EXPECT_EQ(factory.LiveMessageCount(), 0);
    // Prefill takes a total to reach, not a number to add: 1000 are made, so 600 adds none, and
    // 1100 below adds only 100.
    EXPECT_EQ(factory.Prefill(600), 0) << "the factory has made that many already";

    // A sender holding a window of 1000 on one thread, its answers released on another.
    for (int round = 0; round < 3; ++round) {
        std::vector<IEsbMessage*> window;
        for (int i = 0; i < 1000; ++i) {
            IEsbMessage* m = factory.NewMessage();
            ASSERT_NE(m, nullptr);
            m->Reset(0, 1001);
            m->Field(11)->PutInt(i, 0);
            window.push_back(m);
        }
        // Each round uses a fresh thread that ends at the join, so the 1000 messages must find
        // their way back to this thread's next round by way of a thread that no longer exists.
        std::thread releaser([&window] {
            for (IEsbMessage* m : window) m->Release();
        });
        releaser.join();
    }
    EXPECT_EQ(factory.LiveMessageCount(), 0);
    EXPECT_EQ(factory.PooledMessageCount(), 1000) << "no message made beyond the prefilled ones";
    EXPECT_EQ(factory.Prefill(1100), 100);
    EXPECT_EQ(factory.PooledMessageCount(), 1100);
}

TEST(EsbFactory, NewMessageIsEmpty) {
    CMessageFactory factory;
    IEsbMessage* m = factory.NewMessage();
    m->Reset(3, 4);
    m->Field(1)->PutText("left over", 0);
    m->Stamp(52);
    m->Release();
    auto* again = static_cast<CEsbMessage*>(factory.NewMessage());
    // Reuse is last in, first out on one thread. Getting the same object back is what makes the
    // checks below meaningful, since its kind, tag and stamp were set in its previous life.
    EXPECT_EQ(again, m) << "the pool gives the last released message back";
    EXPECT_EQ(again->Kind(), 0);
    EXPECT_EQ(again->TagCount(), 0);
    EXPECT_EQ(again->StampCount(), 0);
    again->Release();
}

TEST(EsbFactory, AnswersItsIdentifierOnly) {
    CMessageFactory factory;
    void* out = nullptr;
    EXPECT_EQ(factory.QueryInterface(plexa_ids::kMessageFactory, &out), 1);
    EXPECT_EQ(out, static_cast<IMessageFactory*>(&factory));
    // An unknown identifier must also clear the pointer, which still holds the factory from the
    // successful call above.
    EXPECT_EQ(factory.QueryInterface(plexa_ids::kMessageService, &out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST(EsbFactory, MessagesReleasedOnOtherThreadsReturnToThePool) {
    CMessageFactory factory;
    IESBQ* queue = factory.NewQueue();
    // A bounded queue bounds the messages in flight, so however the threads
    // are scheduled the pool needs only a few hundred.
    queue->SetCapacity(100);
    queue->SetMaxDelay(1000000);
    constexpr int kMessages = 20000;
    std::thread taker([&] {
        for (int i = 0; i < kMessages; ++i) {
            IMessageService* sender = nullptr;
            IEsbMessage* m = queue->Take(5000, &sender);
            ASSERT_NE(m, nullptr);
            m->Release();
        }
    });
    // This thread only takes and the other only releases, so without a way back between them each
    // of the 20000 messages would have to be newly made.
    for (int i = 0; i < kMessages; ++i) {
        IEsbMessage* m = factory.NewMessage();
        ASSERT_NE(m, nullptr);
        // A nonzero result means the queue did not take the message, so it still belongs to this
        // thread and is offered again until the taker has made room.
        while (queue->Put(m, nullptr) != 0) {
        }
    }
    taker.join();
    EXPECT_EQ(factory.LiveMessageCount(), 0);
    // The bound of 5000 is far above the few hundred expected, which leaves room for uneven
    // scheduling, yet far below one new message per Put.
    EXPECT_LT(factory.PooledMessageCount(), kMessages / 4) << "released messages were given out again";
    // The queue goes back to the factory only after the join, when the taker can no longer be
    // inside Take.
    factory.FreeQueue(queue);
}

// Senders only take, workers only release: a worker hands its released
// messages back while it runs, so senders are not given new ones instead.
TEST(EsbFactory, AThreadThatOnlyReleasesHandsThemBackWhileItRuns) {
    CMessageFactory factory;
    constexpr int kMessages = 1000;
    std::vector<IEsbMessage*> held;
    for (int i = 0; i < kMessages; ++i) held.push_back(factory.NewMessage());
    // Two flags split the thread's life: released tells this thread that the messages may be taken
    // again, and done lets the releaser end only after the counts were checked.
    std::atomic<bool> released{false};
    std::atomic<bool> done{false};
    std::thread releaser([&] {
        for (IEsbMessage* m : held) m->Release();
        released.store(true);
        // Stays alive: an ending thread hands its whole cache back.
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(factory.LiveMessageCount(), 0);
    // With all 1000 taken again, each one still parked with the living releaser shows up as a
    // newly made message in the pooled count.
    for (int i = 0; i < kMessages; ++i) held[i] = factory.NewMessage();
    // Before, the releasing thread parked up to two batches of 128.
    EXPECT_LT(factory.PooledMessageCount(), kMessages + 128);
    EXPECT_EQ(factory.LiveMessageCount(), kMessages);
    done.store(true);
    releaser.join();
    for (IEsbMessage* m : held) m->Release();
    EXPECT_EQ(factory.LiveMessageCount(), 0);
}

// A message released on another thread goes back to the thread that took it,
// so a sender gets its own messages again rather than new ones; once that
// thread has ended, its messages stay where they are released.
TEST(EsbFactory, MessagesGoBackToTheThreadThatTookThem) {
    CMessageFactory factory;
    constexpr int kMessages = 64;
    std::vector<IEsbMessage*> held;
    for (int i = 0; i < kMessages; ++i) held.push_back(factory.NewMessage());
    // The sets compare which objects came back and ignore their order.
    const std::set<IEsbMessage*> first(held.begin(), held.end());
    std::atomic<bool> released{false};
    std::atomic<bool> done{false};
    std::thread releaser([&] {
        for (IEsbMessage* m : held) m->Release();
        released.store(true);
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < kMessages; ++i) held[i] = factory.NewMessage();
    EXPECT_EQ(std::set<IEsbMessage*>(held.begin(), held.end()), first);
    EXPECT_EQ(factory.PooledMessageCount(), kMessages);
    done.store(true);
    releaser.join();

    // The loops go by reference because the taker replaces the entries of held. This thread then
    // releases messages whose taking thread has ended, so they stay here and the next 64 calls
    // return the same objects.
    std::thread taker([&] {
        for (IEsbMessage*& m : held) m->Release();
        for (IEsbMessage*& m : held) m = factory.NewMessage();
    });
    taker.join();
    for (IEsbMessage* m : held) m->Release();
    EXPECT_EQ(factory.LiveMessageCount(), 0);
    for (IEsbMessage*& m : held) m = factory.NewMessage();
    EXPECT_EQ(std::set<IEsbMessage*>(held.begin(), held.end()), first);
    EXPECT_EQ(factory.PooledMessageCount(), kMessages);
    for (IEsbMessage* m : held) m->Release();
    EXPECT_EQ(factory.LiveMessageCount(), 0);
}

TEST(EsbFactory, ThreadsThatEndHandTheirCachesBack) {
    CMessageFactory factory;
    std::vector<IEsbMessage*> made;
    // The worker ends with 25 messages in its cache and 25 still live. The live ones must outlast
    // it and are released here, so the 50 taken afterwards are those two halves and nothing new.
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) made.push_back(factory.NewMessage());
        for (int i = 0; i < 25; ++i) made[i]->Release();
    });
    worker.join();
    EXPECT_EQ(factory.LiveMessageCount(), 25);
    for (int i = 25; i < 50; ++i) made[i]->Release();
    EXPECT_EQ(factory.LiveMessageCount(), 0);
    for (int i = 0; i < 50; ++i) made[i] = factory.NewMessage();
    EXPECT_EQ(factory.PooledMessageCount(), 50) << "the ended thread's cache was reused";
    for (IEsbMessage* m : made) m->Release();
}

TEST(EsbFactory, FactoriesEndingBeforeOrAfterTheirThreadsAreSafe) {
    // Several factories used by one thread (more than it keeps caches for),
    // some ended while the thread still holds a cache of theirs.
    std::thread worker([] {
        // The vector destroys its six factories at the end of each round while the thread runs on.
        // Factories of the next round may get the same addresses, so a cache left from an ended
        // factory must not be taken for one of theirs.
        for (int round = 0; round < 3; ++round) {
            std::vector<std::unique_ptr<CMessageFactory>> factories;
            for (int f = 0; f < 6; ++f) {
                factories.emplace_back(new CMessageFactory);
                factories.back()->NewMessage()->Release();
            }
            // The second pass goes back to factories whose cache this thread may have given up in
            // favour of later ones, and the live count must still come out at zero.
            for (auto& factory : factories) {
                IEsbMessage* m = factory->NewMessage();
                m->Release();
                EXPECT_EQ(factory->LiveMessageCount(), 0);
            }
        }
    });
    worker.join();
}

// With 4 set, calls 4 and 8 give null, which makes two failures in eight calls. Setting 0 turns
// the failures off again.
TEST(EsbFactory, FaultSeamGivesNoMessageEveryNthCall) {
    CMessageFactory factory;
    factory.FailEveryNthNewMessage(4);
    std::vector<bool> given;
    for (int i = 0; i < 8; ++i) {
        IEsbMessage* m = factory.NewMessage();
        given.push_back(m != nullptr);
        if (m != nullptr) m->Release();
    }
    EXPECT_EQ(given, (std::vector<bool>{true, true, true, false, true, true, true, false}));
    EXPECT_EQ(factory.FailedNewMessages(), 2);
    factory.FailEveryNthNewMessage(0);
    for (int i = 0; i < 8; ++i) {
        IEsbMessage* m = factory.NewMessage();
        ASSERT_NE(m, nullptr);
        m->Release();
    }
}

// A lifetime runs from Reset to Release, so a message needs its Reset here to be recorded. One
// slow message and nine quick ones give the count of 10.
TEST(EsbFactory, RecordsLifetimesFromResetToRelease) {
    CMessageFactory factory;
    IEsbMessage* unrecorded = factory.NewMessage();
    unrecorded->Reset(0, 0);
    unrecorded->Release();
    EXPECT_EQ(factory.LifetimeHistogram().Count(), 0u) << "off by default";

    factory.SetLifetimeRecording(true);
    IEsbMessage* slow = factory.NewMessage();
    slow->Reset(0, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The slow lifetime is recorded on a thread that has ended before the histogram is read.
    std::thread releaser([&] { slow->Release(); });
    releaser.join();
    for (int i = 0; i < 9; ++i) {
        IEsbMessage* quick = factory.NewMessage();
        quick->Reset(0, 2);
        quick->Release();
    }
    const auto summary = factory.LifetimeHistogram().Summarize();
    EXPECT_EQ(summary.count, 10u) << "the ended releasing thread's recordings are kept";
    // 20 ms are 20000000 ns. The slow message sets the maximum, while the median falls among the
    // nine quick ones.
    EXPECT_GE(summary.max, 20000000u);
    EXPECT_LT(summary.p50, 20000000u);
    factory.ClearLifetimeHistogram();
    EXPECT_EQ(factory.LifetimeHistogram().Count(), 0u);
}

}  // namespace
