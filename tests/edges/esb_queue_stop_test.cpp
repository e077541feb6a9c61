// At a stop the factory ends every queue's waits: a put waiting for room and
// a taker waiting for an entry return at once, queued entries stay takeable.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "host/esb/esb_queue.h"
#include "host/esb/message_factory.h"
#include "interfaces/iesb_message.h"

using plexa_host::CEsbQueue;
using plexa_host::CMessageFactory;

TEST(QueueStop, EndingTheWaitsWakesPuttersAndTakers) {
    CMessageFactory factory;
    auto* full = static_cast<CEsbQueue*>(factory.NewQueue());
    auto* empty = static_cast<CEsbQueue*>(factory.NewQueue());
    // One place and a delay of weeks: the second put would wait it out.
    full->SetCapacity(1);
    full->SetMaxDelay(INT32_MAX);
    IEsbMessage* first = factory.NewMessage();
    IEsbMessage* second = factory.NewMessage();
    ASSERT_EQ(full->Put(first, nullptr), 0);
    std::future<int32_t> put = std::async(std::launch::async, [&] { return full->Put(second, nullptr); });
    std::future<IEsbMessage*> take = std::async(std::launch::async, [&] { return empty->Take(-1, nullptr); });
    // Both are waiting (or about to): nothing else can end them.
    EXPECT_EQ(put.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(take.wait_for(std::chrono::milliseconds(1)), std::future_status::timeout);

    factory.EndQueueWaits();
    EXPECT_EQ(put.get(), 1) << "refused: the message stays with the caller";
    EXPECT_EQ(take.get(), nullptr);
    EXPECT_EQ(full->RefusedPuts(), 1);
    second->Release();

    // What was queued is still taken; a full queue refuses at once; a queue
    // made afterwards starts with its waits ended.
    EXPECT_EQ(full->Take(-1, nullptr), first);
    first->Release();
    IEsbMessage* third = factory.NewMessage();
    ASSERT_EQ(full->Put(third, nullptr), 0);
    IEsbMessage* fourth = factory.NewMessage();
    EXPECT_EQ(full->Put(fourth, nullptr), 1);
    fourth->Release();
    auto* later = static_cast<CEsbQueue*>(factory.NewQueue());
    EXPECT_EQ(later->Take(-1, nullptr), nullptr);
    factory.FreeQueue(later);
    factory.FreeQueue(full);
    factory.FreeQueue(empty);
    EXPECT_EQ(factory.LiveMessageCount(), 0);
}
