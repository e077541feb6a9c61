// The message codec benchmark: one message per thread, nothing sent.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "host/esb/esb_message.h"
#include "interfaces/iesb_message.h"
#include "interfaces/imessage_factory.h"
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

// The host's factory, except that every message after the first (the
// registration) is handed out behind a wrapper that, at each of its first
// serialisations, reads back tag 8 of what was serialised.
class SerialisedBodies final : public IMessageFactory {
public:
    // Before the client is initialised; the wrapper must outlive the client.
    void Wrap(IMessageFactory* host) { m_host = host; }

    struct Body {
        bool present;
        int32_t length;
        bool allZero;
    };
    std::vector<Body> Bodies() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bodies;
    }

    int32_t QueryInterface(const char* id, void** out) override { return m_host->QueryInterface(id, out); }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t Reserved3() override { return 0; }
    int32_t Reserved4() override { return 0; }
    IEsbMessage* NewMessage() override {
        IEsbMessage* message = m_host->NewMessage();
        if (message == nullptr || m_handedOut++ == 0) return message;
        return new Wrapped(message, this);
    }
    IESBQ* NewQueue() override { return m_host->NewQueue(); }
    int32_t FreeQueue(IESBQ* queue) override { return m_host->FreeQueue(queue); }

private:
    class Wrapped final : public IEsbMessage {
    public:
        Wrapped(IEsbMessage* inner, SerialisedBodies* owner) : m_inner(inner), m_owner(owner) {}
        int32_t QueryInterface(const char* id, void** out) override {
            return m_inner->QueryInterface(id, out);
        }
        int32_t AddRef() override { return 1; }
        int32_t Release() override {
            m_inner->Release();
            delete this;
            return 1;
        }
        IEsbField* Field(int32_t tag) override { return m_inner->Field(tag); }
        int32_t Load(const void* buffer, int32_t length) override { return m_inner->Load(buffer, length); }
        int32_t Reserved5() override { return 0; }
        const void* Serialize(int32_t* length) override {
            const void* wire = m_inner->Serialize(length);
            m_owner->Record(wire, *length);
            return wire;
        }
        int32_t Stamp(int32_t code) override { return m_inner->Stamp(code); }
        int32_t Reset(int32_t kind, int32_t code) override { return m_inner->Reset(kind, code); }
        int32_t Reserved9() override { return 0; }
        int32_t Reserved10() override { return 0; }
        int32_t Reserved11() override { return 0; }
        int32_t Reserved12() override { return 0; }
        int32_t Reserved13() override { return 0; }
        int32_t Reserved14() override { return 0; }
        int32_t Reserved15() override { return 0; }
        int32_t AppendTrace(const char* text) override { return m_inner->AppendTrace(text); }

    private:
        IEsbMessage* m_inner;
        SerialisedBodies* m_owner;
    };

    void Record(const void* wire, int32_t length) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bodies.size() >= 8) return;
        plexa_host::CEsbMessage copy;
        Body body{false, -1, true};
        if (copy.Load(wire, length) == 0) {
            int32_t bytes = -1;
            const auto* data = static_cast<const unsigned char*>(copy.Field(8)->BytesAt(&bytes, 0));
            body.present = data != nullptr;
            body.length = bytes;
            for (int32_t i = 0; data != nullptr && i < bytes; ++i)
                body.allZero = body.allZero && data[i] == 0;
        }
        m_bodies.push_back(body);
    }

    IMessageFactory* m_host = nullptr;
    std::atomic<int32_t> m_handedOut{0};
    mutable std::mutex m_mutex;
    std::vector<Body> m_bodies;
};

class BenchmarkBody : public ::testing::TestWithParam<int32_t> {};

TEST_P(BenchmarkBody, TheMessageCarriesThePackSizeFillerInTag8) {
    const int32_t packSize = GetParam();
    SerialisedBodies factory;
    ClientChain chain(
        "<plugin><args thread_num=\"1\" send_flag=\"1\" sendthread_num=\"1\" reg_wait_time=\"0\" "
        "synprint_count=\"1000000\" pack_size=\"" +
        std::to_string(packSize) + "\"/></plugin>");
    factory.Wrap(&chain.Factory());
    chain.Client().m_lpMsgFactory = &factory;
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    ASSERT_TRUE(WaitUntil([&] { return factory.Bodies().size() >= 3; }));
    chain.Stop();
    for (const auto& body : factory.Bodies()) {
        EXPECT_TRUE(body.present) << "an empty block is still a block";
        EXPECT_EQ(body.length, packSize);
        EXPECT_TRUE(body.allZero);
    }
}

INSTANTIATE_TEST_SUITE_P(Client, BenchmarkBody, ::testing::Values(0, 100));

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
