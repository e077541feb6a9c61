// The message codec benchmark: one message per thread, nothing sent.
#include <string>

#include "interfaces/iesb_message.h"
#include "tests/client/client_fixture.h"

namespace {

using client_test::ClientChain;
using client_test::WaitUntil;

// The members follow the order of the four numbers in the report line.
struct EsbReport {
    int thread;
    long long count;
    long long interval;
    long long speed;
};

std::vector<EsbReport> Reports(const std::vector<std::string>& utf8Lines) {
    std::vector<EsbReport> reports;
    for (const std::string& line : utf8Lines) {
        long long v[4];
        if (client_test::MatchLine(
                line, "Esb测试结果：线程号：%lld  次数：%lld   时间间隔：%lld ms  速度：%lld个/s  \n", v)) {
            reports.push_back({static_cast<int>(v[0]), v[1], v[2], v[3]});
        }
    }
    return reports;
}

// The parameter is synprint_count, the number of cycles between two reports of a thread.
class Benchmark : public ::testing::TestWithParam<int> {};

TEST_P(Benchmark, ReportsEverySynprintCountCyclesAndSendsNothing) {
    const int every = GetParam();
    ClientChain chain(
        "<plugin><args thread_num=\"2\" send_flag=\"1\" sendthread_num=\"2\" reg_wait_time=\"0\" "
        "pack_size=\"64\" synprint_count=\"" +
        std::to_string(every) + "\"/></plugin>");
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    // Two reports per thread are awaited so that the second one shows whether the cycle count
    // starts over after the first.
    auto bothReported = [&] {
        int seen[2] = {0, 0};
        for (const EsbReport& r : Reports(chain.ConsoleUtf8())) ++seen[r.thread];
        return seen[0] >= 2 && seen[1] >= 2;
    };
    ASSERT_TRUE(WaitUntil(bothReported));
    // One message per thread, kept for every cycle.
    EXPECT_EQ(chain.Factory().LiveMessageCount(), 2);
    // Whatever else reaches the client in this mode is only released.
    chain.DeliverToClient([](IEsbMessage* message) {
        message->Reset(0, 1);
        message->Field(12)->PutInt(0, 0);
        message->Field(19)->PutInt(1, 0);
    });
    EXPECT_TRUE(WaitUntil([&] { return chain.Factory().LiveMessageCount() == 2; }));
    chain.Stop();

    const auto lines = chain.ConsoleUtf8();
    EXPECT_EQ(lines.at(0), "EsbMessage 测试开始………………\n");
    for (const EsbReport& r : Reports(lines)) {
        // Each report covers its own stretch of cycles. A count that ran on would show 400 in the
        // second report of the 200 case.
        EXPECT_EQ(r.count, every);
        // The product is formed before the division and in 64 bits: 200 cycles in 3 ms give 200000
        // / 3 = 66666.
        EXPECT_EQ(r.speed, every * 1000LL / r.interval);
    }
    // The one line that is not a report is the start text at index 0.
    EXPECT_EQ(Reports(lines).size(), lines.size() - 1) << "no other line";
    // The client still registers in this mode, so the registration is the one thing the answering
    // side gets to see.
    EXPECT_EQ(chain.Answer().Registrations(), 1u);
    EXPECT_EQ(chain.Answer().Counts(0).requests + chain.Answer().Counts(1).requests +
                  chain.Answer().OtherCounts().requests,
              0u);
}

// With 1 a report follows every cycle, where equal clock readings are likely and the interval has
// to be at least 1. With 200 several cycles share one report.
INSTANTIATE_TEST_SUITE_P(Client, Benchmark, ::testing::Values(1, 200));

TEST(ClientBenchmark, ThreadWithoutAMessageEndsAtStop) {
    ClientChain chain(R"(<plugin><args send_flag="1" sendthread_num="2" reg_wait_time="0"/></plugin>)");
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    // The first console text shows that the client is running. The fault is then set within the
    // second that the threads wait before they ask for a message.
    ASSERT_TRUE(WaitUntil([&] { return !chain.Console().Text().empty(); }));
    // With 1 each new message fails, so neither thread ever gets the one it needs for its cycles.
    chain.Factory().FailEveryNthNewMessage(1);
    // The threads wait 1000 ms before they ask; then they find no message.
    ASSERT_TRUE(WaitUntil([&] { return chain.Factory().FailedNewMessages() >= 4; }));
    // The threads have no message to work on but must still notice the stop. The chain's
    // destructor checks that they are gone.
    chain.Stop();
    chain.Factory().FailEveryNthNewMessage(0);
    // Without a message no cycle runs, so there is nothing to report.
    EXPECT_EQ(Reports(chain.ConsoleUtf8()).size(), 0u);
}

}  // namespace
