// The status control: the value GetStatus reports, the status thread that
// nothing starts, and what its loop would do if it ran.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Class/service_impl.h"
#include "Class/status_control.h"
#include "host/esb/message_factory.h"
#include "tests/core/core_env.h"

namespace {

TEST(StatusTest, StatusStaysZeroAndTheThreadNeverRuns) {
    plexa_host::CMessageFactory factory;
    core_env::ConfigNodes config(core_env::WithThreads("2"));
    auto* service = new CMessageServiceImpl();
    EXPECT_EQ(service->GetStatus(), 0);
    core_env::Inject(*service, config, &factory);
    ASSERT_EQ(service->Initialise(), 0);
    EXPECT_EQ(service->GetStatus(), 0);
    service->Start();
    EXPECT_EQ(service->GetStatus(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(service->Stop(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(service->GetStatus(), 0);
    EXPECT_EQ(service->m_lpStatusControl->m_thread.m_hThread, nullptr) << "the status thread was started";
    EXPECT_EQ(service->m_lpStatusControl->m_thread.m_lpService, service);
    // Its Stop(-1) on destruction returns at once for a thread never started.
    service->Release();
}

// Reports a status chosen by the test and counts the hook calls it gets.
class PolledService : public CMessageServiceImpl {
public:
    int32_t GetStatus() override {
        polls.fetch_add(1);
        return status.load();
    }
    int32_t StatusHookA() override { return hookA.fetch_add(1), 0; }
    int32_t StatusHookB() override { return hookB.fetch_add(1), 0; }

    std::atomic<int32_t> status{0};
    std::atomic<int> polls{0};
    std::atomic<int> hookA{0};
    std::atomic<int> hookB{0};
};

TEST(StatusTest, StatusLoopCallsTheHookOfEachValue) {
    struct HookCase {
        int32_t status;
        bool a;
        bool b;
    };
    const HookCase cases[] = {{5, true, false},  {6, true, false},  {7, false, true},   {16, false, true},
                              {0, false, false}, {8, false, false}, {15, false, false}, {-1, false, false}};
    for (const HookCase& c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.status));
        PolledService service;
        service.status = c.status;
        // Nothing in the system starts it; the test does, to see its loop.
        CStatusControlThread& thread = service.m_lpStatusControl->m_thread;
        ASSERT_EQ(thread.Start(), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (service.polls.load() < 1000 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_EQ(thread.Stop(-1), 0);
        const int polls = service.polls.load();
        ASSERT_GE(polls, 1000);
        // Every poll of a hook value called its hook, and only that one.
        EXPECT_EQ(service.hookA.load(), c.a ? polls : 0);
        EXPECT_EQ(service.hookB.load(), c.b ? polls : 0);
    }
}

}  // namespace
