// The table of outstanding requests: each request ends exactly once, by
// its reply, its time-out or a failed publish, and hands back its message.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/bridge/outstanding_table.h"
#include "interfaces/iesb_message.h"
#include "tests/support/counting_message.h"

using plexa_bridge::COutstandingTable;

namespace {
IMessageService* const kClient = reinterpret_cast<IMessageService*>(0x1000);

// A request message that counts its releases.
using Request = test_support::CountingMessage;
}  // namespace

TEST(NatsOutstandingTable, EachRequestEndsOnceWhicheverWayComesFirst) {
    COutstandingTable table(2);
    Request ra, rb, rc, rd;
    auto a = table.Add(kClient, &ra, 100, 1000);
    auto b = table.Add(kClient, &rb, 200, 1100);
    auto c = table.Add(kClient, &rc, 300, 1200);  // grows past the first capacity
    EXPECT_EQ(table.Outstanding(), 3u);

    COutstandingTable::Taken taken;
    ASSERT_TRUE(table.TakeForReply(b, &taken));
    EXPECT_EQ(taken.answer_to, kClient);
    EXPECT_EQ(taken.request, &rb);
    EXPECT_EQ(taken.sent_ns, 200);
    EXPECT_FALSE(table.TakeForReply(b, &taken)) << "a second reply must find nothing";
    EXPECT_FALSE(table.Cancel(b));

    EXPECT_FALSE(table.TakeExpired(999, &taken)) << "nothing is due yet";
    ASSERT_TRUE(table.TakeExpired(1150, &taken));
    EXPECT_EQ(taken.sent_ns, 100);
    EXPECT_EQ(taken.request, &ra);
    EXPECT_FALSE(table.TakeExpired(1150, &taken)) << "b was answered, c is not due";
    EXPECT_FALSE(table.TakeForReply(a, &taken)) << "a reply after the time-out is late";

    EXPECT_TRUE(table.Cancel(c));
    EXPECT_FALSE(table.TakeExpired(5000, &taken));
    EXPECT_EQ(table.Outstanding(), 0u);

    // A reused slot has a new generation: the old id still finds nothing.
    // The id is the one the request was given under the table's lock.
    COutstandingTable::RequestId seen = 0;
    auto d = table.Add(kClient, &rd, 400, 1400, 0, [&](COutstandingTable::RequestId id) { seen = id; });
    EXPECT_EQ(seen, d);
    EXPECT_NE(d, a);
    EXPECT_NE(d, b);
    EXPECT_NE(d, c);
    EXPECT_FALSE(table.TakeForReply(a, &taken));
    EXPECT_FALSE(table.TakeForReply(c, &taken));
    ASSERT_TRUE(table.TakeExpired(1400, &taken));
    EXPECT_EQ(taken.request, &rd);
    EXPECT_EQ(table.Clear(), 0u);
    // Taking hands the message over: the table released none of them.
    for (const Request* r : {&ra, &rb, &rc, &rd}) EXPECT_EQ(r->released, 0);
}

TEST(NatsOutstandingTable, ClearReleasesAndCountsWhatIsLeft) {
    COutstandingTable table(4);
    std::vector<Request> requests(10);
    std::vector<COutstandingTable::RequestId> ids;
    for (int i = 0; i < 10; ++i) ids.push_back(table.Add(kClient, &requests[i], i, 1000 + i));
    COutstandingTable::Taken taken;
    ASSERT_TRUE(table.TakeForReply(ids[3], &taken));
    EXPECT_EQ(table.Clear(), 9u);
    for (auto id : ids) EXPECT_FALSE(table.TakeForReply(id, &taken));
    EXPECT_FALSE(table.TakeExpired(1 << 30, &taken));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(requests[i].released, i == 3 ? 0 : 1) << i;
}

TEST(NatsOutstandingTable, RacingReplyAndTimeOutEndEachRequestExactlyOnce) {
    COutstandingTable table(16);
    const int requests = 20000;
    Request request;
    std::vector<COutstandingTable::RequestId> ids(requests);
    for (int i = 0; i < requests; ++i) ids[i] = table.Add(kClient, &request, i, i);
    std::atomic<int> replies{0}, expiries{0};
    std::thread replier([&] {
        COutstandingTable::Taken taken;
        for (int i = requests - 1; i >= 0; --i)
            if (table.TakeForReply(ids[i], &taken)) ++replies;
    });
    std::thread sweeper([&] {
        COutstandingTable::Taken taken;
        while (table.TakeExpired(requests, &taken)) ++expiries;
    });
    replier.join();
    sweeper.join();
    EXPECT_EQ(replies + expiries, requests);
    EXPECT_EQ(table.Outstanding(), 0u);
}
