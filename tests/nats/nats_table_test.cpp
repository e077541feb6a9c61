// The table of outstanding requests: each request ends exactly once, by
// its reply, its time-out or a failed publish.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/bridge/outstanding_table.h"

using plexa_bridge::COutstandingTable;

namespace {
IMessageService* const kClient = reinterpret_cast<IMessageService*>(0x1000);
}

TEST(NatsOutstandingTable, EachRequestEndsOnceWhicheverWayComesFirst) {
    COutstandingTable table(2);
    const char bytes[] = "abc";
    auto a = table.Add(kClient, bytes, 3, 100, 1000);
    auto b = table.Add(kClient, bytes, 3, 200, 1100);
    auto c = table.Add(kClient, bytes, 3, 300, 1200);  // grows past the first capacity
    EXPECT_EQ(table.Outstanding(), 3u);

    COutstandingTable::Taken taken;
    ASSERT_TRUE(table.TakeForReply(b, &taken));
    EXPECT_EQ(taken.answer_to, kClient);
    EXPECT_EQ(taken.sent_ns, 200);
    EXPECT_FALSE(table.TakeForReply(b, &taken)) << "a second reply must find nothing";
    EXPECT_FALSE(table.Cancel(b));

    std::vector<char> expired;
    EXPECT_FALSE(table.TakeExpired(999, &taken, &expired)) << "nothing is due yet";
    ASSERT_TRUE(table.TakeExpired(1150, &taken, &expired));
    EXPECT_EQ(taken.sent_ns, 100);
    EXPECT_EQ(std::string(expired.begin(), expired.end()), "abc");
    EXPECT_FALSE(table.TakeExpired(1150, &taken, &expired)) << "b was answered, c is not due";
    EXPECT_FALSE(table.TakeForReply(a, &taken)) << "a reply after the time-out is late";

    EXPECT_TRUE(table.Cancel(c));
    EXPECT_FALSE(table.TakeExpired(5000, &taken, &expired));
    EXPECT_EQ(table.Outstanding(), 0u);

    // A reused slot has a new generation: the old id still finds nothing.
    auto d = table.Add(kClient, bytes, 0, 400, 1400);
    EXPECT_NE(d, a);
    EXPECT_NE(d, b);
    EXPECT_NE(d, c);
    EXPECT_FALSE(table.TakeForReply(a, &taken));
    EXPECT_FALSE(table.TakeForReply(c, &taken));
    ASSERT_TRUE(table.TakeExpired(1400, &taken, &expired));
    EXPECT_TRUE(expired.empty());
    EXPECT_EQ(table.Clear(), 0u);
}

TEST(NatsOutstandingTable, ClearDropsAndCountsWhatIsLeft) {
    COutstandingTable table(4);
    std::vector<COutstandingTable::RequestId> ids;
    for (int i = 0; i < 10; ++i) ids.push_back(table.Add(kClient, "x", 1, i, 1000 + i));
    COutstandingTable::Taken taken;
    ASSERT_TRUE(table.TakeForReply(ids[3], &taken));
    EXPECT_EQ(table.Clear(), 9u);
    for (auto id : ids) EXPECT_FALSE(table.TakeForReply(id, &taken));
    std::vector<char> bytes;
    EXPECT_FALSE(table.TakeExpired(1 << 30, &taken, &bytes));
}

TEST(NatsOutstandingTable, RacingReplyAndTimeOutEndEachRequestExactlyOnce) {
    COutstandingTable table(16);
    const int requests = 20000;
    std::vector<COutstandingTable::RequestId> ids(requests);
    for (int i = 0; i < requests; ++i) ids[i] = table.Add(kClient, "r", 1, i, i);
    std::atomic<int> replies{0}, expiries{0};
    std::thread replier([&] {
        COutstandingTable::Taken taken;
        for (int i = requests - 1; i >= 0; --i)
            if (table.TakeForReply(ids[i], &taken)) ++replies;
    });
    std::thread sweeper([&] {
        COutstandingTable::Taken taken;
        std::vector<char> bytes;
        while (table.TakeExpired(requests, &taken, &bytes)) ++expiries;
    });
    replier.join();
    sweeper.join();
    EXPECT_EQ(replies + expiries, requests);
    EXPECT_EQ(table.Outstanding(), 0u);
}
